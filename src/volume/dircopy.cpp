#include "volume/dircopy.h"

#include "iso/codec.h"

namespace dravik {

dircopy::dircopy(lbseq* t, const geometry* g, uint8_t s, const lbmap& f)
    : twin(t), geo(g), skip(s), shift(f)
{
}

void dircopy::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const uint32_t L = geo->lbsize;
    // The self record leads the first block and gives the records' length:
    // when the blocks asked begin past it, it is had in buf before them.
    twin->getlbs(0, lb == 0 ? count : 1, buf);
    const uint32_t bytes = rd32le(buf + addrshift::dr_datalen);
    if (lb != 0)
        twin->getlbs(lb, count, buf);
    const uint32_t records = bytes / L + (bytes % L != 0);
    const auto f = [this](unsigned char* field, unsigned char*) { addrshift::rewrite(field, shift); };
    for (uint32_t k = 0; k < count; ++k) {
        unsigned char* b = buf + size_t(k) * L;
        if (lb + k < records)
            addrshift::eachrecord(b, L, skip, f);
        else
            addrshift::eachsusp(b, L, f);
    }
}

void cecopy::shiftareas(unsigned char* b, const std::vector<area>& areas, const lbmap& f)
{
    for (const area& a : areas)
        addrshift::eachsusp(b + a.offset, a.length,
                            [&f](unsigned char* field, unsigned char*) { addrshift::rewrite(field, f); });
}

void cecopy::getlbs(uint32_t, uint32_t, unsigned char* buf)
{
    twin->getlbs(0, 1, buf);
    shiftareas(buf, areas, shift);
}

} // namespace dravik
