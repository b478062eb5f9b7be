/*
 * Turns a node's extents and identifiers into block numbers and directory bytes. dirbytes walks
 * the identifiers in order, gets from blockat the block each one starts in, and patches and seals
 * a copy, so the model stays unchanged. dirsize adds up the same raw lengths, which is where
 * dirbytes runs out of data and leaves zeros.
 */
#include "udf/model.h"

#include "udf/dstring.h"
#include "udf/fid.h"
#include "udf/tag.h"

#include <algorithm>
#include <string.h>

namespace dravik {
namespace udf {

uint32_t node::adbytes() const
{
    if (adkind == ad_inicb)
        return uint32_t(inicb.size());
    return uint32_t(exts.size() * adformof(adkind)->size());
}

uint32_t volume::lbcnt() const
{
    // A partition that grew past the source's last block ends the volume
    // with a new anchor after it.
    const uint64_t end = uint64_t(pstart) + plen;
    return end >= N ? uint32_t(end + 1) : N;
}

uint32_t volume::blockat(const node& n, uint64_t off) const
{
    if (n.adkind == ad_inicb)
        return n.icb;
    for (const extent& e : n.exts) {
        if (off < e.bytes())
            return e.pos + uint32_t(off / L);
        // With extents of 4096 bytes at 10 and 2048 at 50, offset 5000 arrives here as 904 and
        // gives block 50.
        off -= e.bytes();
    }
    return n.exts.empty() ? n.icb : n.exts.back().pos;
}

uint64_t volume::dirsize(const node& n) const
{
    uint64_t s = 0;
    for (const fidrec& f : n.fids)
        s += f.raw.size();
    return s;
}

void volume::dirbytes(const node& n, uint64_t off, byte* out, uint32_t len,
                      const placement* m) const
{
    memset(out, 0, len);
    byte one[4096];
    bytes big;
    uint64_t at = 0;
    for (const fidrec& f : n.fids) {
        const uint64_t size = f.raw.size();
        if (at >= off + len)
            break;
        if (at + size > off) {
            byte* p = one;
            if (size > sizeof one) {
                big.assign(f.raw.begin(), f.raw.end());
                p = big.data();
            } else {
                memcpy(one, f.raw.data(), size_t(size));
            }
            if (m)
                put32(p + fid::icb + longad::block, relnow(m, get32(p + fid::icb + longad::block)));
            // Sealed after the address is changed, because the CRC covers it; an identifier that
            // spans two blocks carries the location of the first.
            sealtag(p, relnow(m, blockat(n, at)), get16(p + tag::crclen));
            // With off 2048, a 48-byte identifier at 2040 gives from 8 and to 48, so its last 40
            // bytes go to the start of out.
            const uint64_t from = at < off ? off - at : 0;
            const uint64_t to = std::min<uint64_t>(size, off + len - at);
            memcpy(out + (at + from - off), p + from, size_t(to - from));
        }
        at += size;
    }
}

bool fidname(const bytes& raw, std::string* out)
{
    const byte* p = raw.data();
    return cs0decode(p + fid::fixed + get16(p + fid::liu), p[fid::lfi], out);
}

} // namespace udf
} // namespace dravik
