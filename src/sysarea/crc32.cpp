#include "sysarea/crc32.h"

#include <boost/crc.hpp>
#include <string.h>

namespace dravik {

namespace {

const uint32_t poly = 0xEDB88320u; // 0x04C11DB7, reflected
const uint32_t xorout = 0xFFFFFFFFu;

// The map m applied to the register r.
uint32_t apply(const uint32_t* m, uint32_t r)
{
    uint32_t out = 0;
    for (unsigned i = 0; r != 0; ++i, r >>= 1)
        if (r & 1)
            out ^= m[i];
    return out;
}

// into = a after b.
void compose(uint32_t* into, const uint32_t* a, const uint32_t* b)
{
    uint32_t c[32];
    for (unsigned i = 0; i < 32; ++i)
        c[i] = apply(a, b[i]);
    memcpy(into, c, sizeof c);
}

} // namespace

uint32_t crc32(const unsigned char* p, size_t n)
{
    boost::crc_32_type c;
    c.process_bytes(p, n);
    return c.checksum();
}

crc32zeros::crc32zeros(size_t zeros)
{
    // step: one zero bit shifted in, then squared to a zero byte.
    uint32_t step[32];
    step[0] = poly;
    for (unsigned i = 1; i < 32; ++i)
        step[i] = 1u << (i - 1);
    for (int i = 0; i < 3; ++i)
        compose(step, step, step);
    for (unsigned i = 0; i < 32; ++i)
        op[i] = 1u << i;
    for (; zeros != 0; zeros >>= 1) {
        if (zeros & 1)
            compose(op, step, op);
        compose(step, step, step);
    }
}

uint32_t crc32zeros::crc(const unsigned char* p, size_t n) const
{
    // The register is the CRC before its final inversion.
    return apply(op, crc32(p, n) ^ xorout) ^ xorout;
}

} // namespace dravik
