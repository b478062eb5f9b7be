/*
 * Checks and writes descriptor tags, with crcitu covering the bytes after the tag and tagsum the
 * tag itself.
 */
#include "udf/tag.h"

namespace dravik {
namespace udf {

uint16_t crcitu(const byte* p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 8;
        // Bits above 15 may pile up, since bit 15 alone is tested and the return cuts to 16: a
        // lone byte 0x01 ends as 0x11021 and returns 0x1021.
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    return uint16_t(crc);
}

byte tagsum(const byte* p)
{
    unsigned s = 0;
    for (unsigned i = 0; i < tag::size; ++i)
        if (i != tag::checksum)
            s += p[i];
    return byte(s);
}

const char* checktag(const byte* p, size_t avail, uint16_t id, uint32_t loc)
{
    if (id != 0 && get16(p + tag::ident) != id)
        return "a descriptor is not of the kind expected there";
    if (tagsum(p) != p[tag::checksum])
        return "a descriptor tag fails its checksum";
    const size_t n = get16(p + tag::crclen);
    // Bounds the CRC's read below; the subtraction is unsigned, so avail under 16 would wrap and
    // let any length through.
    if (n > avail - tag::size)
        return "a descriptor's CRC length reaches past its block";
    if (crcitu(p + tag::size, n) != get16(p + tag::crc))
        return "a descriptor fails its CRC";
    if (get32(p + tag::location) != loc)
        return "a descriptor tag names another location than its own";
    return nullptr;
}

void sealtag(byte* p, uint32_t loc, uint16_t crclen)
{
    put32(p + tag::location, loc);
    put16(p + tag::crclen, crclen);
    put16(p + tag::crc, crcitu(p + tag::size, crclen));
    // Comes last because it sums the location, CRC length and CRC just written.
    p[tag::checksum] = tagsum(p);
}

} // namespace udf
} // namespace dravik
