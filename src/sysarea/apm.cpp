#include "sysarea/apm.h"

#include "editableiso.h"
#include "iso/codec.h"
#include "runtime/errors.h"

#include <algorithm>
#include <string.h>

namespace dravik {

namespace {

const uint32_t per = apm::blocksize / 512;

bool entry(const unsigned char* e)
{
    return e[0] == 'P' && e[1] == 'M';
}

} // namespace

bool apm::hfsplus(const unsigned char* e, datasrc* src)
{
    unsigned char type[32] = {};
    memcpy(type, "Apple_HFS", 9);
    if (memcmp(e + pm_type, type, sizeof type) != 0)
        return false;
    // The HFS+ volume header at byte 1024 of the partition: "H+" or "HX".
    unsigned char sig[2];
    if (!src->read(uint64_t(rd32be(e + pm_start)) * blocksize + 1024, sig, 2))
        throw error_io(because(ix_read, "the source could not be read at an Apple partition's header"));
    return sig[0] == 'H' && (sig[1] == '+' || sig[1] == 'X');
}

ptable::found apm::recognise(const unsigned char* sa, size_t sasize, datasrc* src,
                             const sectormap* m, const cover* c, std::string* why)
{
    if (sa[dd_signature] != 'E' || sa[dd_signature + 1] != 'R' ||
        sa[dd_blocksize] != 0x08 || sa[dd_blocksize + 1] != 0x00 || !entry(sa + blocksize))
        return absent;
    const uint32_t n = rd32be(sa + blocksize + pm_mapcount);
    *why = "the Apple partition map does not fit the system area";
    if (n == 0 || (uint64_t(n) + 1) * blocksize > sasize)
        return unknown;
    const uint64_t total = m->srctotal() / per;
    for (uint32_t i = 1; i <= n; ++i) {
        const unsigned char* e = sa + size_t(i) * blocksize;
        const uint64_t start = rd32be(e + pm_start), count = rd32be(e + pm_count);
        *why = "Apple partition map entry " + std::to_string(i);
        if (!entry(e) || rd32be(e + pm_mapcount) != n) {
            *why += " is no entry of that map";
            return unknown;
        }
        if (start + count > total ||
            (c->of(start * per, count * per) == cover::unplaced && !hfsplus(e, src))) {
            *why = cover::unplacedwhy(*why, start * per, count * per);
            return unknown;
        }
    }
    why->clear();
    return known;
}

apm::apm(const unsigned char* sa, datasrc* src, const sectormap* map, const bootimages* imgs)
    : m(map), images(imgs), srccount(rd32be(sa + blocksize + pm_mapcount))
{
    for (uint32_t i = 1; i <= srccount; ++i) {
        const unsigned char* e = sa + size_t(i) * blocksize;
        const uint64_t start = uint64_t(rd32be(e + pm_start)) * per;
        if (images->isstart(start) || !hfsplus(e, src))
            entries.insert(entries.end(), e, e + blocksize);
    }
}

void apm::write(unsigned char* sa) const
{
    const uint32_t kept = uint32_t(entries.size() / blocksize);
    memcpy(sa + blocksize, entries.data(), entries.size());
    memset(sa + size_t(kept + 1) * blocksize, 0, size_t(srccount - kept) * blocksize);
    for (uint32_t i = 1; i <= kept; ++i) {
        unsigned char* e = sa + size_t(i) * blocksize;
        const uint32_t start = rd32be(e + pm_start), count = rd32be(e + pm_count);
        uint64_t nstart = m->now(uint64_t(start) * per) / per;
        uint64_t nend = m->now(uint64_t(start + count) * per) / per;
        const bootimages::span s = images->replaced(uint64_t(start) * per);
        if (s.length != 0) {
            nstart = s.first / per;
            nend = nstart + unitsof(s.length, blocksize);
        } else if (count != 0) {
            nend = images->clip(uint64_t(start) * per, uint64_t(start + count) * per - 1,
                                nstart * per, nend * per - 1) / per + 1;
        }
        if (nend > 0xFFFFFFFFu)
            continue;
        wr32be(kept, e + pm_mapcount);
        wr32be(uint32_t(nstart), e + pm_start);
        wr32be(uint32_t(nend - nstart), e + pm_count);
        if (rd32be(e + pm_datacount) == count)
            wr32be(uint32_t(nend - nstart), e + pm_datacount);
    }
}

} // namespace dravik
