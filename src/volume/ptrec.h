// One path table record (ISO 9660 9.4) in memory. Its location is an
// lbfunc, asked when the record is written; its parent is the parent's
// record, whose directory number is known only once the table is numbered
// (pathts numbers it by rank before it is written). The level is not on the
// medium.
#ifndef EDITABLEISO_VOLUME_PTREC_H
#define EDITABLEISO_VOLUME_PTREC_H

#include "store/lbfunc.h"

#include <stdint.h>
#include <string>

namespace dravik {

class ptrec {
public:
    // A record at level under up (null for the first record, the root,
    // whose parent field written is rootparent). srcext is the extent the
    // source's record named, nosource for an added directory. Identifiers
    // are ordered padded with pad: spaces, or zeros for the UCS-2 ones of a
    // Joliet table (so the shorter of two that share a beginning comes
    // first). Requires id of at most 255 bytes.
    ptrec(uint32_t level, uint8_t ealen, const lbfunc& location, const ptrec* up,
          const std::string& id, uint32_t srcext, uint16_t rootparent = 1, uint8_t pad = 0x20);

    static const uint32_t nosource = 0xFFFFFFFFu;

    // 8 + LEN_DI rounded up to even: at most 264.
    uint32_t len() const;
    uint32_t pos() const { return offset; }
    // Writes len() bytes at out, numbers little-endian (type L) or
    // big-endian (type M), the location asked now and the parent number
    // as last numbered.
    void write(bool typel, unsigned char* out) const { write(typel, location(), out); }
    // The same with lb written as the location.
    void write(bool typel, uint32_t lb, unsigned char* out) const;
    // The Location of Extent of the record at out (type L little-endian,
    // type M big-endian): written as lb, or read; and the length of the
    // record at raw, 8 + LEN_DI rounded up to even.
    static void setlocation(bool typel, uint32_t lb, unsigned char* out);
    static uint32_t locationat(bool typel, const unsigned char* raw);
    static uint32_t lenat(const unsigned char* raw);
    // The path table order: level, then the parents' order, then the
    // space-padded identifier. Level 0 records (the root, and the number 0
    // that a source record may name as parent) go by number.
    bool operator<(const ptrec& o) const;

    uint32_t level;
    uint8_t ealen;
    lbfunc location;
    const ptrec* up;
    std::string id;
    uint32_t srcext;
    uint8_t pad;
    // Set when the table is numbered: the directory number, the parent's
    // and the offset in the table.
    mutable uint16_t number;
    mutable uint16_t parent;
    mutable uint32_t offset;
};

} // namespace dravik

#endif
