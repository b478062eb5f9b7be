#include "store/readall.h"

#include "editableiso.h"

#include <algorithm>

namespace dravik {

bool readall(datasrc* r, uint64_t offset, uint64_t n, unsigned char* buf, uint32_t most) noexcept
{
    while (n != 0) {
        const uint32_t k = uint32_t(std::min<uint64_t>(n, most));
        if (!r->read(offset, buf, k))
            return false;
        offset += k;
        buf += k;
        n -= k;
    }
    return true;
}

} // namespace dravik
