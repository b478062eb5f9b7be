// ECMA-167 1/7.1 numeric forms: Uint8, Uint16, Uint32 and Uint64, all
// little-endian, at any alignment. Free functions over raw bytes; no range
// checks (callers bound every offset first).
#ifndef EDITABLEISO_UDF_LE_H
#define EDITABLEISO_UDF_LE_H

#include <stdint.h>

namespace dravik {
namespace udf {

typedef unsigned char byte;

inline uint16_t get16(const byte* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const byte* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
inline uint64_t get64(const byte* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

inline void put16(byte* p, uint16_t v)
{
    p[0] = byte(v);
    p[1] = byte(v >> 8);
}
inline void put32(byte* p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
inline void put64(byte* p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

} // namespace udf
} // namespace dravik

#endif
