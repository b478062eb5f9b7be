#include "iso/codec.h"

namespace dravik {

uint16_t rd16le(const byte* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t rd32le(const byte* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t rd32be(const byte* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

void wr16le(uint16_t v, byte* p)
{
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
}

void wr16be(uint16_t v, byte* p)
{
    p[0] = static_cast<byte>(v >> 8);
    p[1] = static_cast<byte>(v);
}

void wr16both(uint16_t v, byte* p)
{
    wr16le(v, p);
    wr16be(v, p + 2);
}

void wr32le(uint32_t v, byte* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<byte>(v >> (8 * i));
}

void wr32be(uint32_t v, byte* p)
{
    for (int i = 0; i < 4; ++i)
        p[3 - i] = static_cast<byte>(v >> (8 * i));
}

void wr32both(uint32_t v, byte* p)
{
    wr32le(v, p);
    wr32be(v, p + 4);
}

bool iscd001(const byte* p)
{
    static const byte id[5] = {'C', 'D', '0', '0', '1'};
    for (int i = 0; i < 5; ++i)
        if (p[i] != id[i])
            return false;
    return true;
}

int padcmp(const byte* a, uint32_t na, const byte* b, uint32_t nb, byte pad)
{
    const uint32_t n = na > nb ? na : nb;
    for (uint32_t i = 0; i < n; ++i) {
        byte x = i < na ? a[i] : pad;
        byte y = i < nb ? b[i] : pad;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

uint32_t roundeven(uint32_t x)
{
    return x + (x & 1u);
}

uint64_t rd64le(const byte* p)
{
    return uint64_t(rd32le(p)) | uint64_t(rd32le(p + 4)) << 32;
}

void wr64le(uint64_t v, byte* p)
{
    wr32le(uint32_t(v), p);
    wr32le(uint32_t(v >> 32), p + 4);
}

} // namespace dravik
