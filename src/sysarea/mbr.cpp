#include "sysarea/mbr.h"

#include "iso/codec.h"

#include <algorithm>
#include <string.h>

namespace dravik {

namespace {

const uint64_t max32 = 0xFFFFFFFFu;

// CHS of an LBA in the geometry xorriso and isohybrid write (64 heads, 32
// sectors per track); past cylinder 1023 the marker 0xFE 0xFF 0xFF.
void chs(uint64_t lba, unsigned char* p)
{
    const uint64_t c = lba / (64 * 32), h = lba / 32 % 64, s = lba % 32 + 1;
    if (c > 1023) {
        p[0] = 0xFE, p[1] = 0xFF, p[2] = 0xFF;
        return;
    }
    p[0] = static_cast<unsigned char>(h);
    p[1] = static_cast<unsigned char>(s | (c >> 8) << 6);
    p[2] = static_cast<unsigned char>(c);
}

// Rewrites the CHS at p for newlba when it was the CHS of oldlba.
void followchs(unsigned char* p, uint64_t oldlba, uint64_t newlba)
{
    unsigned char was[3];
    chs(oldlba, was);
    if (memcmp(was, p, 3) == 0)
        chs(newlba, p);
}

bool zero(const unsigned char* p, size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

} // namespace

mbr::pointer mbr::pointerof(const unsigned char* sa, const bootimages* images, uint64_t* boot)
{
    for (uint64_t s : images->starts()) {
        *boot = s;
        if (rd64le(sa + mb_pointer) == s + 4)
            return grub2;
        if (rd32le(sa + mb_pointer) == s)
            return isohdpfx;
    }
    *boot = images->starts().empty() ? 0 : images->starts()[0];
    return nopointer;
}

mbr::rule mbr::ruleof(const unsigned char* e, const sectormap* m, const cover* c)
{
    if (zero(e, 16))
        return keep;
    if (e[pe_status] != 0 && e[pe_status] != 0x80)
        return unknownrule;
    const uint64_t first = rd32le(e + pe_first), count = rd32le(e + pe_count);
    if (e[pe_type] == 0xEE && first == 1 && (first + count == m->srctotal() || count == max32))
        return protective;
    switch (c->of(first, count)) {
    case cover::nothing:
    case cover::sysarea:
        return keep;
    case cover::image:
        return image;
    case cover::unplaced:
        return unknownrule;
    default:
        return follow;
    }
}

ptable::found mbr::recognise(const unsigned char* sa, const sectormap* m, const cover* c,
                             const bootimages* images, std::string* why)
{
    if (sa[mb_signature] != 0x55 || sa[mb_signature + 1] != 0xAA)
        return absent;
    uint64_t boot = 0;
    bool any = pointerof(sa, images, &boot) != nopointer;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned char* e = sa + mb_entries + 16 * i;
        const rule r = ruleof(e, m, c);
        if (r == unknownrule) {
            static const char hex[] = "0123456789abcdef";
            const std::string entry = "MBR entry " + std::to_string(i + 1) + " (type 0x" +
                                      hex[e[pe_type] >> 4] + hex[e[pe_type] & 15] + ")";
            if (e[pe_status] != 0 && e[pe_status] != 0x80)
                *why = entry + " is no partition entry (its status is neither 0x00 nor 0x80)";
            else
                *why = cover::unplacedwhy(entry, rd32le(e + pe_first), rd32le(e + pe_count));
            return unknown;
        }
        any = any || r != keep;
    }
    return any ? known : absent;
}

mbr::mbr(const unsigned char* sa, const sectormap* map, const cover* cv, const bootimages* i)
    : m(map), c(cv), images(i), boot(0), ptr(pointerof(sa, i, &boot))
{
    for (unsigned k = 0; k < 4; ++k)
        rules[k] = ruleof(sa + mb_entries + 16 * k, m, c);
}

void mbr::writeentry(unsigned char* e, rule r) const
{
    const uint64_t first = rd32le(e + pe_first), count = rd32le(e + pe_count);
    uint64_t nfirst = first, ncount = count;
    switch (r) {
    case protective:
        if (count != max32)
            ncount = std::min(m->total() - 1, max32);
        break;
    case image: {
        const bootimages::span s = images->replaced(first);
        nfirst = s.length != 0 ? s.first : m->now(first);
        if (s.length != 0)
            ncount = unitsof(s.length, 512);
        break;
    }
    case follow: {
        const cover::place p = c->now(first, count);
        nfirst = p.first, ncount = p.count;
        break;
    }
    default:
        return;
    }
    // A table past 2 TiB cannot be written: the source's values stay.
    if (nfirst > max32 || nfirst + std::min(ncount, max32) > max32 + 1)
        return;
    ncount = std::min(ncount, max32);
    wr32le(uint32_t(nfirst), e + pe_first);
    wr32le(uint32_t(ncount), e + pe_count);
    followchs(e + pe_chsfirst, first, nfirst);
    followchs(e + pe_chslast, first + count - 1, nfirst + ncount - 1);
}

void mbr::write(unsigned char* sa) const
{
    const bootimages::span s = images->replaced(boot);
    const uint64_t b = s.length != 0 ? s.first : m->now(boot);
    if (ptr == grub2)
        wr64le(b + 4, sa + mb_pointer);
    else if (ptr == isohdpfx && b <= max32)
        wr32le(uint32_t(b), sa + mb_pointer);
    for (unsigned i = 0; i < 4; ++i)
        writeentry(sa + mb_entries + 16 * i, rules[i]);
}

} // namespace dravik
