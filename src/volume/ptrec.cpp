#include "volume/ptrec.h"

#include "iso/codec.h"

#include <string.h>

namespace dravik {

// Path table record fields (ISO 9660 9.4).
namespace {
const unsigned pt_lendi = 0;    // Length of Directory Identifier
const unsigned pt_ealen = 1;    // Extended Attribute Record Length
const unsigned pt_extent = 2;   // Location of Extent, LE or BE 32
const unsigned pt_parent = 6;   // Parent Directory Number, LE or BE 16
const unsigned pt_id = 8;       // Directory Identifier, then a pad byte if odd
} // namespace

ptrec::ptrec(uint32_t lv, uint8_t ea, const lbfunc& loc, const ptrec* u, const std::string& ident,
             uint32_t ext, uint16_t rootparent, uint8_t padding)
    : level(lv), ealen(ea), location(loc), up(u), id(ident), srcext(ext), pad(padding), number(0),
      parent(rootparent), offset(0)
{
}

uint32_t ptrec::len() const
{
    return roundeven(8u + uint32_t(id.size()));
}

void ptrec::write(bool typel, uint32_t lb, unsigned char* out) const
{
    out[pt_lendi] = static_cast<unsigned char>(id.size());
    out[pt_ealen] = ealen;
    setlocation(typel, lb, out);
    if (typel)
        wr16le(parent, out + pt_parent);
    else
        wr16be(parent, out + pt_parent);
    memcpy(out + pt_id, id.data(), id.size());
    if (id.size() & 1)
        out[pt_id + id.size()] = 0;
}

void ptrec::setlocation(bool typel, uint32_t lb, unsigned char* out)
{
    if (typel)
        wr32le(lb, out + pt_extent);
    else
        wr32be(lb, out + pt_extent);
}

uint32_t ptrec::locationat(bool typel, const unsigned char* raw)
{
    return typel ? rd32le(raw + pt_extent) : rd32be(raw + pt_extent);
}

uint32_t ptrec::lenat(const unsigned char* raw)
{
    return roundeven(8u + raw[pt_lendi]);
}

bool ptrec::operator<(const ptrec& o) const
{
    if (level != o.level)
        return level < o.level;
    // Same level: the two lines of parents meet at a common parent, or at
    // level 0; below it the first records that differ decide.
    const ptrec* a = this;
    const ptrec* b = &o;
    while (a->up != b->up) {
        a = a->up;
        b = b->up;
    }
    if (!a->up)
        return a->number < b->number;
    const byte* x = reinterpret_cast<const byte*>(a->id.data());
    const byte* y = reinterpret_cast<const byte*>(b->id.data());
    return padcmp(x, uint32_t(a->id.size()), y, uint32_t(b->id.size()), pad) < 0;
}

} // namespace dravik
