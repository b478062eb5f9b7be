#include "volume/bootinfo.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "volume/catboot.h"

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
// GRUB's boot info: the image's 512-byte sector + 5, LE 64.
const unsigned gb_sector = 2548;
const unsigned gb_end = gb_sector + 8;
const uint64_t gb_add = 5;

// Longest boot image whose checksum is computed; a longer one is taken as
// carrying no table (boot loaders with tables are some hundred KiB).
const uint32_t maxlength = 64u << 20;
const uint32_t chunk = 32768;

void readorthrow(datasrc* src, uint64_t off, unsigned char* buf, uint32_t n)
{
    if (!src->read(off, buf, n))
        throw error_io(because(ix_read, "a boot image could not be read at byte ", off));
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

// The boot info table's addresses count as El Torito's do: the primary
// descriptor's (sector 16), and an image's at block lb.
uint32_t pvdaddress(const geometry* geo)
{
    return 16u * geo->lbpersec / rbablocks(geo);
}

uint32_t address(const geometry* geo, uint32_t lb)
{
    return rbaof(lb, rbablocks(geo));
}

// GRUB's value for an image at block lb.
uint64_t grub2value(const geometry* geo, uint32_t lb)
{
    return uint64_t(lb) * (geo->lbsize / 512) + gb_add;
}

// Blocks from the image's first up to the one holding byte end - 1.
uint32_t blocksto(const geometry* geo, uint32_t end)
{
    return (end + geo->lbsize - 1) / geo->lbsize;
}

// Copies the n bytes v meant for byte at of an image into the part of
// them that the run [from, to) of the image at buf holds.
void putbytes(uint64_t at, const unsigned char* v, unsigned n, uint64_t from, uint64_t to,
              unsigned char* buf)
{
    for (unsigned i = 0; i < n; ++i)
        if (at + i >= from && at + i < to)
            buf[at + i - from] = v[i];
}

// The records of new contents of a boot image, as they are served.
class freshrecords {
public:
    freshrecords(const store* s, const geometry* g, const lbseq* q, bootinfo::kind k,
                 uint32_t n, uint32_t sum)
        : st(s), geo(g), seq(q), kd(k), length(n), partial(sum)
    {
    }
    void operator()(uint32_t lb, uint32_t count, unsigned char* buf) const
    {
        const uint64_t L = geo->lbsize, from = L * lb, to = L * (uint64_t(lb) + count);
        if (to <= bi_pvd || (from >= bi_start && (!kd.grub2 || from >= gb_end)))
            return;
        const uint32_t now = st->lbof(seq);
        unsigned char g[8];
        wr64le(grub2value(geo, now), g);
        if (kd.grub2)
            putbytes(gb_sector, g, sizeof g, from, to, buf);
        if (kd.table) {
            unsigned char t[16];
            const uint32_t sum = partial + (kd.grub2 ? rd32le(g) + rd32le(g + 4) : 0);
            wr32le(pvdaddress(geo), t);
            wr32le(address(geo, now), t + 4);
            wr32le(length, t + 8);
            wr32le(sum, t + 12);
            putbytes(bi_pvd, t, sizeof t, from, to, buf);
        }
    }

private:
    const store* st;
    const geometry* geo;
    const lbseq* seq;
    bootinfo::kind kd;
    uint32_t length;
    uint32_t partial; // the checksum without GRUB's boot info
};

} // namespace

bootinfo::patcher bootinfo::fornew(const store* st, const geometry* geo, kind k,
                                   const lbseq* seq, datasrc* content, uint64_t length)
{
    k.table = k.table && length > bi_start;
    k.grub2 = k.grub2 && length >= gb_end;
    if (!k.any())
        return patcher();
    if (k.table && length > maxlength)
        throw std::invalid_argument("boot image too large for a boot info table");
    uint32_t sum = 0;
    if (k.table)
        sum = checksum(content, 0, uint32_t(length));
    if (k.table && k.grub2) {
        unsigned char v[8];
        readorthrow(content, gb_sector, v, sizeof v);
        sum -= rd32le(v) + rd32le(v + 4);
    }
    return freshrecords(st, geo, seq, k, uint32_t(length), sum);
}

bootinfo::kind bootinfo::probe(datasrc* src, const geometry* geo, uint32_t load)
{
    kind k;
    if (load >= geo->volspace)
        return k;
    const uint64_t base = uint64_t(load) * geo->lbsize;
    const uint64_t room = (uint64_t(geo->volspace) - load) * geo->lbsize;
    unsigned char head[bi_start];
    readorthrow(src, base, head, sizeof head);
    const uint32_t length = rd32le(head + bi_length);
    k.table = rd32le(head + bi_pvd) == pvdaddress(geo) && rd32le(head + bi_file) == address(geo, load) &&
              length > bi_start && length <= maxlength && length <= room &&
              checksum(src, base, length) == rd32le(head + bi_checksum);
    // Without a table the image's length is not known: the 64-bit value,
    // which names the image's own sector, is test enough within the volume.
    const uint64_t reach = k.table ? length : room;
    if (reach >= gb_end) {
        unsigned char v[8];
        readorthrow(src, base + gb_sector, v, sizeof v);
        k.grub2 = rd64le(v) == grub2value(geo, load);
    }
    return k;
}

bootinfo::bootinfo(datasrc* src, store* s, const geometry* g, uint32_t l, kind kd)
    : st(s), geo(g), load(l), k(kd),
      first(size_t(k.grub2 ? blocksto(g, gb_end) : 1) * g->lbsize), out(first.size())
{
    readorthrow(src, uint64_t(load) * geo->lbsize, first.data(), uint32_t(first.size()));
    st->place(load, lbcnt(), this);
}

uint32_t bootinfo::lbcnt() const
{
    return uint32_t(first.size() / geo->lbsize);
}

void bootinfo::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const uint32_t now = st->maplb(load);
    memcpy(out.data(), first.data(), first.size());
    if (k.table)
        wr32le(address(geo, now), out.data() + bi_file);
    if (k.grub2) {
        // The value lies in the checksummed range: the checksum follows
        // the two words it changes.
        uint32_t sum = rd32le(out.data() + bi_checksum);
        sum -= rd32le(out.data() + gb_sector) + rd32le(out.data() + gb_sector + 4);
        wr64le(grub2value(geo, now), out.data() + gb_sector);
        sum += rd32le(out.data() + gb_sector) + rd32le(out.data() + gb_sector + 4);
        if (k.table)
            wr32le(sum, out.data() + bi_checksum);
    }
    memcpy(buf, out.data() + size_t(lb) * geo->lbsize, size_t(count) * geo->lbsize);
}

} // namespace dravik
