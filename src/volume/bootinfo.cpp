#include "volume/bootinfo.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"

#include <stdexcept>
#include <string.h>

namespace dravik {

namespace {

// Boot info table, bytes 8 to 23 of the boot image.
const unsigned bi_pvd = 8;       // block of the primary volume descriptor
const unsigned bi_file = 12;     // block of the boot image itself
const unsigned bi_length = 16;   // length of the boot image in bytes
const unsigned bi_checksum = 20; // LE sum of the 32-bit words from 64 on
const unsigned bi_start = 64;

// Longest boot image whose checksum is computed; a longer one is taken as
// carrying no table (boot loaders with tables are some hundred KiB).
const uint32_t maxlength = 64u << 20;
const uint32_t chunk = 32768;

void readorthrow(datasrc* src, uint64_t off, unsigned char* buf, uint32_t n)
{
    if (!src->read(off, buf, n))
        throw error_io();
}

// Sum of the little-endian words of [64, length) of the image at byte
// offset base, a partial last word counted with zero padding.
uint32_t checksum(datasrc* src, uint64_t base, uint32_t length)
{
    unsigned char buf[chunk];
    uint32_t sum = 0;
    for (uint32_t o = bi_start; o < length; o += chunk) {
        uint32_t n = length - o < chunk ? length - o : chunk;
        readorthrow(src, base + o, buf, n);
        memset(buf + n, 0, (4 - n % 4) % 4);
        for (uint32_t i = 0; i < n; i += 4)
            sum += rd32le(buf + i);
    }
    return sum;
}

// The table of new contents, written over their first block as served.
class freshtable {
public:
    freshtable(const store* s, const lbseq* q, uint32_t p, uint32_t n, uint32_t c)
        : st(s), seq(q), pvd(p), length(n), sum(c)
    {
    }
    void operator()(unsigned char* first) const
    {
        wr32le(pvd, first + bi_pvd);
        wr32le(st->lbof(seq), first + bi_file);
        wr32le(length, first + bi_length);
        wr32le(sum, first + bi_checksum);
    }

private:
    const store* st;
    const lbseq* seq;
    uint32_t pvd, length, sum;
};

} // namespace

boost::function<void(unsigned char*)> bootinfo::fortable(const store* st, const geometry* geo,
                                                         const lbseq* seq, datasrc* content,
                                                         uint64_t length)
{
    if (length <= bi_start)
        return boost::function<void(unsigned char*)>();
    if (length > maxlength)
        throw std::invalid_argument("boot image too large for a boot info table");
    const uint32_t n = uint32_t(length);
    return freshtable(st, seq, 16u * geo->lbpersec, n, checksum(content, 0, n));
}

bool bootinfo::present(datasrc* src, const geometry* geo, uint32_t load)
{
    const uint64_t base = uint64_t(load) * geo->lbsize;
    unsigned char head[bi_start];
    readorthrow(src, base, head, sizeof head);
    const uint32_t length = rd32le(head + bi_length);
    const uint64_t room = (uint64_t(geo->volspace) - load) * geo->lbsize;
    if (rd32le(head + bi_pvd) != 16u * geo->lbpersec || rd32le(head + bi_file) != load)
        return false;
    if (length <= bi_start || length > maxlength || length > room)
        return false;
    return checksum(src, base, length) == rd32le(head + bi_checksum);
}

bootinfo::bootinfo(datasrc* src, store* s, const geometry* geo, uint32_t l)
    : st(s), load(l), first(geo->lbsize)
{
    readorthrow(src, uint64_t(load) * geo->lbsize, first.data(), geo->lbsize);
    st->place(load, 1, this);
}

uint32_t bootinfo::lbcnt() const
{
    return 1;
}

void bootinfo::getlbs(uint32_t, uint32_t, unsigned char* buf)
{
    wr32le(st->maplb(load), first.data() + bi_file);
    memcpy(buf, first.data(), first.size());
}

} // namespace dravik
