// Little-endian fields of ISO 9660 and El Torito structures (ISO 9660
// 7.2.1, 7.3.1; the first half of a both-endian 7.2.3 / 7.3.3 field).
#ifndef EDITISO_LE_H
#define EDITISO_LE_H

#include <stdint.h>

namespace editiso {

inline uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace editiso

#endif
