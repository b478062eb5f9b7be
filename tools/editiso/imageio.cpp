/*
 * Turns a byte range of the image into block reads, checking the range once and then looping until
 * len reaches zero.
 */
#include "imageio.h"

#include <algorithm>
#include <cstring>

namespace editiso {

bool read_image(dravik::editableimg* img, uint64_t offset, size_t len, unsigned char* buf,
                std::vector<unsigned char>* scratch)
{
    const uint32_t L = img->lbsize();
    // Subtracting after the offset check avoids the overflow that offset + len could have.
    if (L == 0 || offset > uint64_t(img->lbcnt()) * L || uint64_t(img->lbcnt()) * L - offset < len)
        return false;
    while (len > 0) {
        const uint32_t lb = uint32_t(offset / L);
        const size_t skip = size_t(offset % L);
        size_t n;
        // With L 2048, offset 3000 and len 5000, this takes 1096 bytes of block 1, block 2 whole,
        // then 1856 bytes of block 3.
        if (skip == 0 && len >= L) {
            const uint32_t k = uint32_t(std::min<size_t>(len / L, 1024));
            if (!img->getlbs(lb, k, buf))
                return false;
            n = size_t(k) * L;
        } else {
            scratch->resize(L);
            if (!img->getlbs(lb, 1, scratch->data()))
                return false;
            n = std::min(len, L - skip);
            memcpy(buf, scratch->data() + skip, n);
        }
        buf += n, offset += n, len -= n;
    }
    return true;
}

} // namespace editiso
