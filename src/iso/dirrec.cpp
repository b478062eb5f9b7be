#include "iso/dirrec.h"

#include "store/store.h"
#include "iso/codec.h"
#include "iso/isoname.h"

#include <stdexcept>
#include <string.h>

namespace dravik {

namespace {

// Directory record fields (ISO 9660 9.1).
const unsigned dr_len = 0;     // Length of Directory Record, LEN_DR
const unsigned dr_ealen = 1;   // Extended Attribute Record Length
const unsigned dr_extent = 2;  // Location of Extent, both-endian 32
const unsigned dr_datalen = 10; // Data Length, both-endian 32
const unsigned dr_date = 18;   // Recording Date and Time, 7 bytes
const unsigned dr_flags = 25;  // File Flags
const unsigned dr_unit = 26;   // File Unit Size
const unsigned dr_gap = 27;    // Interleave Gap Size
const unsigned dr_volseq = 28; // Volume Sequence Number, both-endian 16
const unsigned dr_lenfi = 32;  // Length of File Identifier, LEN_FI
const unsigned dr_id = 33;     // File Identifier

const unsigned char flag_dir = 0x02;
const unsigned char flag_assoc = 0x04;
const unsigned char flag_more = 0x80; // Multi-Extent

} // namespace

void dirrec::fromraw(const unsigned char* raw)
{
    memcpy(fixed, raw, sizeof fixed);
    id.assign(reinterpret_cast<const char*>(raw + dr_id), raw[dr_lenfi]);
}

dirrec::dirrec(const unsigned char* raw, const store* st, uint32_t pos)
    : extent(st->srcfunc(rd32le(raw + dr_extent))), length(fconst(rd32le(raw + dr_datalen))),
      position(pos)
{
    fromraw(raw);
}

dirrec::dirrec(const unsigned char* raw, const store* st, const lbfunc& datalen, uint32_t pos)
    : extent(st->srcfunc(rd32le(raw + dr_extent))), length(datalen), position(pos)
{
    fromraw(raw);
}

dirrec::dirrec(bool isfile, const lbfunc& ext, const lbfunc& datalen, const dirtime& t,
               const std::string& ident, std::shared_ptr<const sufield> s)
    : fixed(), extent(ext), length(datalen), id(ident), position(0), su(std::move(s))
{
    if (id.empty() || id.size() > 255)
        throw std::invalid_argument("bad fid");
    uint32_t n = roundeven(33u + uint32_t(id.size()));
    if (n > 255)
        throw std::invalid_argument("bad fid");
    if (su)
        n = roundeven(n + su->size());
    if (n > 254 && su)
        throw std::invalid_argument("bad fid");
    fixed[dr_len] = static_cast<unsigned char>(n);
    fixed[dr_ealen] = 0;
    memcpy(fixed + dr_date, t.b, sizeof t.b);
    fixed[dr_flags] = isfile ? 0 : flag_dir;
    fixed[dr_unit] = 0;
    fixed[dr_gap] = 0;
    wr16both(1, fixed + dr_volseq);
    fixed[dr_lenfi] = static_cast<unsigned char>(id.size());
}

bool dirrec::directory() const
{
    return (fixed[dr_flags] & flag_dir) != 0;
}

bool dirrec::more() const
{
    return (fixed[dr_flags] & flag_more) != 0;
}

uint32_t dirrec::srcextent() const
{
    return rd32le(fixed + dr_extent);
}

std::string dirrec::name() const
{
    const std::string* nm = rrname();
    return nm ? *nm : plainname(id);
}

void dirrec::setextent(const lbfunc& ext, const lbfunc& len, bool m)
{
    extent = ext;
    length = len;
    fixed[dr_flags] = static_cast<unsigned char>((fixed[dr_flags] & ~flag_more) | (m ? flag_more : 0));
}

void dirrec::setdate(const dirtime& t)
{
    memcpy(fixed + dr_date, t.b, sizeof t.b);
}

bool dirrec::wellformed(const unsigned char* raw)
{
    return raw[dr_len] > 33 && 33u + raw[dr_lenfi] <= raw[dr_len];
}

bool dirrec::isdir(const unsigned char* raw)
{
    return (raw[dr_flags] & flag_dir) != 0;
}

uint32_t dirrec::suoffset(const unsigned char* raw)
{
    const uint32_t lenfi = raw[dr_lenfi];
    const uint32_t at = dr_id + lenfi + (lenfi % 2 == 0);
    return at < raw[dr_len] ? at : raw[dr_len];
}

void dirrec::keepsu(std::shared_ptr<const sufield> s)
{
    su = std::move(s);
}

void dirrec::write(unsigned char* out) const
{
    memcpy(out, fixed, sizeof fixed);
    wr32both(extent(), out + dr_extent);
    wr32both(length(), out + dr_datalen);
    memcpy(out + dr_id, id.data(), id.size());
    memset(out + dr_id + id.size(), 0, len() - dr_id - id.size());
    if (su)
        su->write(out + suoffset(out));
}

bool dirrec::operator<(const dirrec& o) const
{
    // The self and parent records come first, also before the UCS-2
    // identifiers of a Joliet directory, which begin with zero bytes.
    const bool dot = id.size() == 1 && uint8_t(id[0]) < 2;
    const bool odot = o.id.size() == 1 && uint8_t(o.id[0]) < 2;
    if (dot != odot)
        return dot;
    const int c = padcmp(reinterpret_cast<const byte*>(id.data()), uint32_t(id.size()),
                         reinterpret_cast<const byte*>(o.id.data()), uint32_t(o.id.size()));
    if (c != 0)
        return c < 0;
    return (fixed[dr_flags] & flag_assoc) < (o.fixed[dr_flags] & flag_assoc);
}

} // namespace dravik
