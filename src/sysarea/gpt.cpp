#include "sysarea/gpt.h"

#include "editableiso.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "sysarea/crc32.h"

#include <algorithm>
#include <string.h>

namespace dravik {

namespace {

const unsigned sector = 512;
const unsigned minheader = 92;

// Apple HFS+: 48465300-0000-11AA-AA11-00306543ECAC, as stored.
const unsigned char hfsplus[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                   0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};

// The CRC32 of a header of hsize bytes, its own CRC field taken as zero.
uint32_t headercrc(const unsigned char* h, uint32_t hsize)
{
    unsigned char copy[sector];
    memcpy(copy, h, hsize);
    memset(copy + gpt::gh_crc, 0, 4);
    return crc32(copy, hsize);
}

// A header whose signature, size, entry size and CRC hold; its entry
// array's place and size are not examined.
bool header(const unsigned char* h)
{
    const uint32_t hsize = rd32le(h + gpt::gh_size);
    return memcmp(h, "EFI PART", 8) == 0 && hsize >= minheader && hsize <= sector &&
           rd32le(h + gpt::gh_entrysize) == gpt::ge_size &&
           headercrc(h, hsize) == rd32le(h + gpt::gh_crc);
}

void readorthrow(datasrc* src, uint64_t off, unsigned char* buf, size_t n)
{
    if (!src->read(off, buf, uint32_t(n)))
        throw error_io(because(ix_read, "the source could not be read at the GPT's backup, byte ", off));
}

} // namespace

ptable::found gpt::recognise(const unsigned char* sa, size_t sasize, datasrc* src,
                             const sectormap* m, const cover* c, std::string* why)
{
    const unsigned char* h = sa + sector;
    if (memcmp(h, "EFI PART", 8) != 0)
        return absent;
    const uint64_t total = m->srctotal();
    *why = "the GPT's primary header does not check (its size, CRC or places)";
    if (!header(h) || rd64le(h + gh_my) != 1 || rd64le(h + gh_alternate) != total - 1)
        return unknown;
    const uint64_t count = rd32le(h + gh_count), entries = rd64le(h + gh_entries);
    const uint64_t bytes = count * ge_size;
    *why = "the GPT's entry array is not inside the system area or its CRC does not check";
    if (count == 0 || count > 4096 || entries < 2 || entries > sasize / sector ||
        sasize - entries * sector < bytes)
        return unknown;
    const unsigned char* e = sa + size_t(entries) * sector;
    if (crc32(e, size_t(bytes)) != rd32le(h + gh_entriescrc))
        return unknown;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* p = e + size_t(i) * ge_size;
        if (std::all_of(p, p + 16, [](unsigned char x) { return x == 0; }))
            continue;
        const uint64_t first = rd64le(p + ge_first), last = rd64le(p + ge_last);
        const uint64_t n = first > last || last >= total ? 0 : last - first + 1;
        // An HFS+ tree's entry is dropped wherever it lies.
        const bool tree = memcmp(p + ge_type, hfsplus, sizeof hfsplus) == 0;
        if (n == 0 || (!tree && c->of(first, n) == cover::unplaced)) {
            *why = cover::unplacedwhy("GPT entry " + std::to_string(i + 1), first, n);
            return unknown;
        }
    }
    // The backup header at the last sector, its entries before it.
    unsigned char b[sector];
    readorthrow(src, (total - 1) * sector, b, sector);
    const uint64_t be = rd64le(b + gh_entries);
    *why = "the GPT has no backup header naming its entries at the image's last sector";
    if (!header(b) || rd64le(b + gh_my) != total - 1 || rd64le(b + gh_alternate) != 1 ||
        rd32le(b + gh_count) != count || rd32le(b + gh_entriescrc) != rd32le(h + gh_entriescrc) ||
        be != total - 1 - (bytes + sector - 1) / sector || be < entries ||
        (total - be) / m->per() > 64) // a backup region of some blocks at most
        return unknown;
    why->clear();
    return known;
}

gpt::gpt(const unsigned char* sa, const sectormap* map, const bootimages* imgs)
    : m(map), images(imgs), head(sa + sector, sa + 2 * sector),
      srcentries(rd64le(sa + sector + gh_entries)), srcbackup(0), used(0), tail(0)
{
    const size_t bytes = size_t(rd32le(&head[gh_count])) * ge_size;
    raw.assign(sa + srcentries * sector, sa + srcentries * sector + bytes);
    for (size_t i = 0; i < raw.size(); i += ge_size) {
        const uint64_t first = rd64le(&raw[i + ge_first]);
        dropped.push_back(memcmp(&raw[i + ge_type], hfsplus, sizeof hfsplus) == 0 &&
                          !images->isstart(first));
        // Entries all zero, and those dropped, are served as zeros.
        if (!dropped.back() && std::any_of(&raw[i], &raw[i] + ge_size,
                                           [](unsigned char c) { return c != 0; }))
            used = i + ge_size;
    }
    tail = crc32zeros(bytes - used);
    srcbackup = m->srctotal() - 1 - (bytes + sector - 1) / sector;
}

void gpt::writeentries(unsigned char* out) const
{
    memcpy(out, raw.data(), used);
    memset(out + used, 0, raw.size() - used);
    for (size_t i = 0; i < used / ge_size; ++i) {
        unsigned char* p = out + i * ge_size;
        if (dropped[i]) {
            memset(p, 0, ge_size);
            continue;
        }
        if (std::all_of(p, p + 16, [](unsigned char c) { return c == 0; }))
            continue;
        const uint64_t first = rd64le(p + ge_first);
        const bootimages::span s = images->replaced(first);
        if (s.length != 0) {
            wr64le(s.first, p + ge_first);
            wr64le(s.first + unitsof(s.length, sector) - 1, p + ge_last);
            continue;
        }
        const uint64_t last = rd64le(p + ge_last), nfirst = m->now(first);
        wr64le(nfirst, p + ge_first);
        wr64le(images->clip(first, last, nfirst, m->lastnow(last)), p + ge_last);
    }
}

void gpt::writeheader(unsigned char* out, const unsigned char* entries, bool backup) const
{
    const uint64_t last = m->total() - 1;
    memcpy(out, head.data(), sector);
    wr64le(backup ? last : 1, out + gh_my);
    wr64le(backup ? 1 : last, out + gh_alternate);
    wr64le(m->lastnow(rd64le(&head[gh_lastusable])), out + gh_lastusable);
    wr64le(backup ? m->now(srcbackup) : srcentries, out + gh_entries);
    wr32le(tail.crc(entries, used), out + gh_entriescrc);
    wr32le(headercrc(out, rd32le(out + gh_size)), out + gh_crc);
}

void gpt::write(unsigned char* sa) const
{
    writeentries(sa + srcentries * sector);
    writeheader(sa + sector, sa + srcentries * sector, false);
}

void gpt::writebackup(unsigned char* entries, unsigned char* hdr) const
{
    writeentries(entries);
    writeheader(hdr, entries, true);
}

} // namespace dravik
