/*
 * Converts the two recorded kinds of allocation descriptor to and from the common extent, one
 * stateless shared object for each kind, picked by the ICB flags' value.
 */
#include "udf/ad.h"

#include <string.h>

namespace dravik {
namespace udf {

const adform* adformof(byte kind)
{
    static const shortad s;
    static const longad l;
    return kind == ad_short ? static_cast<const adform*>(&s) : kind == ad_long ? &l : nullptr;
}

extent shortad::read(const byte* p) const
{
    extent e;
    e.len = get32(p + length);
    e.pos = get32(p + position);
    // A short_ad has no partition reference or implementation use, so both read as zero; write
    // leaves them out again.
    e.part = 0;
    memset(e.iu, 0, sizeof e.iu);
    return e;
}

void shortad::write(const extent& e, byte* p) const
{
    put32(p + length, e.len);
    put32(p + position, e.pos);
}

extent longad::read(const byte* p) const
{
    extent e;
    e.len = get32(p + length);
    e.pos = get32(p + block);
    e.part = get16(p + partref);
    memcpy(e.iu, p + impuse, sizeof e.iu);
    return e;
}

void longad::write(const extent& e, byte* p) const
{
    put32(p + length, e.len);
    put32(p + block, e.pos);
    put16(p + partref, e.part);
    memcpy(p + impuse, e.iu, sizeof e.iu);
}

} // namespace udf
} // namespace dravik
