// The System Use field of a directory record (ISO 9660 9.1.13) as served:
// its bytes, some 32-bit both-endian numbers inside them that are written
// afresh from lbfuncs on every write (block locations that move with the
// edit, link counts that follow it), and the name the field gives the
// entry (the Rock Ridge NM name), if any.
#ifndef EDITABLEISO_ISO_SUFIELD_H
#define EDITABLEISO_ISO_SUFIELD_H

#include "store/lbfunc.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

// A both-endian 32-bit number (7.3.3) at byte at of some bytes.
struct livefield {
    uint32_t at;
    lbfunc value;
};

// Writes every field of live into base, each from its value now.
void writelive(const std::vector<livefield>& live, unsigned char* base);

class sufield {
public:
    // The bytes as recorded, with no live field and no name.
    explicit sufield(const std::string& recorded) : bytes(recorded), named(false) {}

    uint32_t size() const { return uint32_t(bytes.size()); }
    // Writes size() bytes at out: the bytes, then every live field.
    void write(unsigned char* out) const;

    std::string bytes;
    std::vector<livefield> live; // requires at + 8 <= size()
    std::string name;            // meaningful when named
    bool named;
    uint32_t child = 0;          // source block a CL entry names, else 0
    // Where name lies in bytes when it is the whole content of one NM entry
    // of the field itself; else 0.
    uint32_t nameat = 0;
    // 1 + the index, among its directory's continuation areas, of the one
    // the library made for this field's CE entry (an addition's, or a
    // replacement's redated copy of the source's); else 0.
    uint32_t area = 0;
};

} // namespace dravik

#endif
