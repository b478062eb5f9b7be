// The inspection slots of the image object: its root, the reason of the
// last refusal, its facts and boot entries.
#include "image/editableimg_impl.h"

namespace dravik {

editableimgix::ixdir* editableimg_impl::ixroot() noexcept
{
    return geo.opts.inspect ? &rootdir : nullptr;
}

int32_t editableimg_impl::reason(const char** text) noexcept
{
    if (text)
        *text = "";
    return 0;
}

int32_t editableimg_impl::facts(ixfacts*) noexcept
{
    return 0;
}

int32_t editableimg_impl::bootentry(uint32_t, ixboot*) noexcept
{
    return 0;
}

int32_t editableimg_impl::setvolid(const char*) noexcept
{
    return 0;
}

} // namespace dravik
