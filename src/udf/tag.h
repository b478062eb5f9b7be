// ECMA-167 3/7.2 and 4/7.2: the descriptor tag that opens every UDF
// descriptor. Its checksum covers the tag's own bytes (but byte 4), its
// CRC (CRC-ITU, x^16 + x^12 + x^5 + 1, initial 0) the "descriptor CRC
// length" bytes that follow the tag, and its location names the block the
// descriptor is recorded in (relative to its partition for the file set and
// the file system's descriptors).
#ifndef EDITABLEISO_UDF_TAG_H
#define EDITABLEISO_UDF_TAG_H

#include "udf/le.h"

#include <stddef.h>
#include <stdint.h>

namespace dravik {
namespace udf {

namespace tag {
// Field offsets of the 16-byte tag.
const unsigned ident = 0;    // Uint16 tag identifier
const unsigned version = 2;  // Uint16 descriptor version (2 or 3)
const unsigned checksum = 4; // Uint8 tag checksum
const unsigned serial = 6;   // Uint16 tag serial number
const unsigned crc = 8;      // Uint16 descriptor CRC
const unsigned crclen = 10;  // Uint16 descriptor CRC length
const unsigned location = 12; // Uint32 tag location
const unsigned size = 16;

// Tag identifiers (3/7.2.1, 4/7.2.1).
const uint16_t pvd = 1, avdp = 2, vdp = 3, iuvd = 4, pd = 5, lvd = 6, usd = 7, td = 8,
               lvid = 9;
const uint16_t fsd = 256, fid = 257, aed = 258, ie = 259, te = 260, fe = 261, eahd = 262,
               use = 263, sbd = 264, pie = 265, efe = 266;
} // namespace tag

// Returns the CRC-ITU of p[0, n).
uint16_t crcitu(const byte* p, size_t n);

// Returns the tag checksum of the 16 bytes at p (byte 4 not counted).
byte tagsum(const byte* p);

// Requires avail >= 16 bytes at p. Returns null when the tag at p has
// identifier id (any when id is 0), a sound checksum, a CRC length within
// avail and a matching CRC, and location loc; otherwise the reason.
const char* checktag(const byte* p, size_t avail, uint16_t id, uint32_t loc);

// Requires the descriptor's bytes in place after the tag, crclen of them.
// Writes location, the CRC length, the CRC and then the checksum.
void sealtag(byte* p, uint32_t loc, uint16_t crclen);

} // namespace udf
} // namespace dravik

#endif
