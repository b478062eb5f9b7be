// One path table record (ISO 9660 9.4) in memory. Its location is an
// lbfunc, asked when the record is written; the level is not on the medium.
#ifndef EDITABLEISO_VOLUME_PTREC_H
#define EDITABLEISO_VOLUME_PTREC_H

#include "store/lbfunc.h"

#include <stdint.h>
#include <string>

namespace dravik {

class ptrec {
public:
    // Requires id of at most 255 bytes.
    ptrec(uint32_t level, uint8_t ealen, const lbfunc& location, uint16_t parent,
          const std::string& id, uint32_t offset);

    // 8 + LEN_DI rounded up to even: at most 264.
    uint32_t len() const;
    uint32_t pos() const { return offset; }
    // Writes len() bytes at out, numbers little-endian (type L) or
    // big-endian (type M), the location asked now.
    void write(bool typel, unsigned char* out) const;
    // The path table order: level, parent number, space-padded identifier.
    bool operator<(const ptrec& o) const;

    uint32_t level;
    uint8_t ealen;
    lbfunc location;
    uint16_t parent;
    std::string id;
    uint32_t offset;
};

} // namespace dravik

#endif
