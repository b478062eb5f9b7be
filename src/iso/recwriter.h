// Writing the records of a byte stream (a directory's contents, a path
// table) that overlap one requested byte range.
#ifndef EDITABLEISO_ISO_RECWRITER_H
#define EDITABLEISO_ISO_RECWRITER_H

#include <algorithm>
#include <stdint.h>
#include <string.h>

namespace dravik {

// Fills buf with bytes [F, T) of the stream whose records are [it, end):
// each record r stands at r.pos() for r.len() bytes (at most 264) and is
// produced by write(r, out); every byte no record covers is zero. Positions
// grow along [it, end), so the walk stops at the first record at or past T.
template <class It, class Write>
void writerecs(It it, It end, uint64_t F, uint64_t T, unsigned char* buf, Write write)
{
    unsigned char scratch[264];
    memset(buf, 0, size_t(T - F));
    for (; it != end; ++it) {
        const uint64_t a = it->pos(), b = a + it->len();
        if (a >= T)
            break;
        if (b <= F)
            continue;
        if (a >= F && b <= T) {
            write(*it, buf + (a - F));
        } else {
            write(*it, scratch);
            const uint64_t from = std::max(a, F), to = std::min(b, T);
            memcpy(buf + (from - F), scratch + (from - a), size_t(to - from));
        }
    }
}

} // namespace dravik

#endif
