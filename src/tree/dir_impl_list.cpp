// Inspection of a directory: its entries by index, as it is served now.
#include "tree/dir_impl.h"

namespace dravik {

uint32_t dir_impl::count() noexcept
{
    return 0;
}

int32_t dir_impl::entry(uint32_t, ixentry*) noexcept
{
    return 0;
}

editableimgix::ixdir* dir_impl::entrydir(uint32_t) noexcept
{
    return nullptr;
}

int32_t dir_impl::addsymlinkname(const char*, const char*, const char*, const exattrs*) noexcept
{
    return 0;
}

} // namespace dravik
