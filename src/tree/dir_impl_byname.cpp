// The host's edits of a directory by the names people see (the extended
// interface). As for the additions by identifier, every check that can
// refuse comes before the first change.
#include "tree/dir_impl.h"

namespace dravik {

editableimgex::exdir* dir_impl::lookupdir(const char*) noexcept
{
    return nullptr;
}

editableimgex::exfile* dir_impl::lookupfile(const char*) noexcept
{
    return nullptr;
}

editableimgex::exfile* dir_impl::addfilename(const char*, const char*, datasrc*,
                                             const exattrs*) noexcept
{
    return nullptr;
}

editableimgex::exdir* dir_impl::adddirname(const char*, const char*, const exattrs*) noexcept
{
    return nullptr;
}

editableimgex::exfile* dir_impl::replacefile(const char*, const char*, datasrc*) noexcept
{
    return nullptr;
}

int32_t dir_impl::removefile(const char*) noexcept
{
    return 0;
}

} // namespace dravik
