// ISO 9660 numeric field forms (clauses 7.2 and 7.3), the standard
// identifier test, and the round-up-to-even rule of record lengths.
// Free functions over raw bytes at any alignment; no range checks.
#ifndef EDITABLEISO_ISO_CODEC_H
#define EDITABLEISO_ISO_CODEC_H

#include <stdint.h>

namespace dravik {

typedef unsigned char byte;

// 7.2.1: 16-bit little-endian.
uint16_t rd16le(const byte* p);
// 7.3.1: 32-bit little-endian; also the first half of a 7.3.3 field.
uint32_t rd32le(const byte* p);
// 7.3.2: 32-bit big-endian.
uint32_t rd32be(const byte* p);

void wr16le(uint16_t v, byte* p);   // 7.2.1
void wr16be(uint16_t v, byte* p);   // 7.2.2
void wr16both(uint16_t v, byte* p); // 7.2.3: le then be, 4 bytes
void wr32le(uint32_t v, byte* p);   // 7.3.1
void wr32be(uint32_t v, byte* p);   // 7.3.2
void wr32both(uint32_t v, byte* p); // 7.3.3: le then be, 8 bytes
// 64-bit little-endian, as the boot structures (GPT, GRUB's boot info,
// GRUB's MBR pointer) write them.
uint64_t rd64le(const byte* p);
void wr64le(uint64_t v, byte* p);

// True exactly when the five bytes at p are "CD001" (descriptor byte 1).
bool iscd001(const byte* p);

// Compares two identifiers as ISO 9660 orders them: the shorter is padded
// with spaces (0x20), or with pad, and the bytes compared as unsigned.
// Returns <0, 0, >0.
int padcmp(const byte* a, uint32_t na, const byte* b, uint32_t nb, byte pad = 0x20);

// x rounded up to an even number: x + (x & 1).
uint32_t roundeven(uint32_t x);

} // namespace dravik

#endif
