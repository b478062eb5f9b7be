#include "image/family.h"

namespace dravik {

family::family(datasrc* src, uint16_t S, const options& o)
    : active(nullptr), loadedlevel(-1), img(new editableimg_impl(src, S, o)), initial(img->currentedits()),
      holders(0)
{
}

void family::drop() noexcept
{
    if (--holders == 0)
        delete this;
}

} // namespace dravik
