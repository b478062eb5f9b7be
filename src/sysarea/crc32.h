// The CRC32 of the GPT headers and entry arrays (the reflected 0x04C11DB7
// one), over bytes followed by a fixed count of zero bytes. An entry array
// is mostly unused, zeroed entries: the zeros after the last entry in use
// are taken in one step (appending a zero byte is a linear map of the CRC
// register; its power for the count is worked out once) rather than byte
// by byte on every read.
#ifndef EDITABLEISO_SYSAREA_CRC32_H
#define EDITABLEISO_SYSAREA_CRC32_H

#include <stddef.h>
#include <stdint.h>

namespace dravik {

// The CRC32 of p[0, n).
uint32_t crc32(const unsigned char* p, size_t n);

class crc32zeros {
public:
    // Requires nothing. Prepares the appending of zeros zero bytes.
    explicit crc32zeros(size_t zeros);

    // Returns the CRC32 of p[0, n) followed by the zero bytes.
    uint32_t crc(const unsigned char* p, size_t n) const;

private:
    uint32_t op[32]; // the image of each bit of the register
};

} // namespace dravik

#endif
