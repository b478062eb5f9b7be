// System Use Sharing Protocol entries (SUSP 1.12): the walk over the
// entries of a System Use field or Continuation Area, and the entries of
// the protocol itself (SP, CE, ST, ER), each parsed and written side by
// side. Every entry begins with its signature word (BP 1-2), its length
// LEN_SUE (BP 3) and its version SUE_VER (BP 4).
#ifndef EDITABLEISO_RR_SUSPENTRY_H
#define EDITABLEISO_RR_SUSPENTRY_H

#include <stdint.h>
#include <string>

namespace dravik {
namespace rr {

typedef unsigned char byte;

// Entry header fields.
const unsigned sue_sig = 0; // Signature Word, 2 bytes
const unsigned sue_len = 2; // LEN_SUE: the whole entry's length
const unsigned sue_ver = 3; // SUE_VER
const unsigned sue_data = 4;

// True when the entry at e has signature a b.
bool issig(const byte* e, char a, char b);
// Writes the four header bytes of an entry at out.
void writehead(byte* out, char a, char b, uint8_t len, uint8_t version);

// One entry as the walk finds it: at + len <= the area's length.
struct entry {
    uint32_t at;  // offset in the area
    uint32_t len; // LEN_SUE, >= 4
};

// Steps through the entries of an area of n bytes. An entry shorter than
// its header or running past the area ends the walk (the rest is not
// entries); so do fewer than 4 bytes left and an ST entry (which is not
// reported).
class walker {
public:
    walker(const byte* area, uint32_t size) : a(area), n(size), pos(0) {}
    // The next entry into *e; false at the end.
    bool next(entry* e);

private:
    const byte* a;
    uint32_t n;
    uint32_t pos;
};

// SP, the System Use Sharing Protocol Indicator: first in the System Use
// field of the root's first record. BP 5-6 check bytes BE EF, BP 7 LEN_SKP.
struct sp_entry {
    static constexpr uint8_t size = 7;
    uint8_t skip; // LEN_SKP: bytes to skip at the start of every other field
    static bool parse(const byte* e, uint32_t len, sp_entry* out);
    void write(byte* out) const;
};

// CE, Continuation Area: BP 5-12 block location, BP 13-20 offset, BP 21-28
// length, each both-endian. A continuation area lies inside one block.
struct ce_entry {
    static constexpr uint8_t size = 28;
    static constexpr unsigned at_location = 4, at_offset = 12, at_length = 20;
    uint32_t location, offset, length;
    static bool parse(const byte* e, uint32_t len, ce_entry* out);
    void write(byte* out) const;
    // The area lies inside one block of a volume of V blocks of L bytes
    // (and not at block 0): the only kind followed.
    bool followable(uint32_t L, uint32_t V) const
    {
        return location != 0 && location < V && offset < L && length <= L - offset;
    }
};

// ST, System Use Sharing Protocol Terminator: no entries follow.
struct st_entry {
    static constexpr uint8_t size = 4;
    static bool parse(const byte* e, uint32_t len);
    void write(byte* out) const;
};

// ER, Extensions Reference: BP 5 LEN_ID, BP 6 LEN_DES, BP 7 LEN_SRC, BP 8
// EXT_VER, then the identifier, descriptor and source texts.
struct er_entry {
    std::string id, descriptor, source;
    uint8_t version;
    static bool parse(const byte* e, uint32_t len, er_entry* out);
    uint32_t size() const;
    // Requires size() <= 255.
    void write(byte* out) const;
};

} // namespace rr
} // namespace dravik

#endif
