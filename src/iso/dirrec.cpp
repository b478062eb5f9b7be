#include "iso/dirrec.h"
#include "runtime/errors.h"

#include "store/store.h"
#include "iso/codec.h"
#include "iso/isoname.h"

#include <new>
#include <stdexcept>
#include <string.h>
#include <utility>

namespace dravik {

namespace {

// Directory record fields (ISO 9660 9.1).
const unsigned dr_len = 0;     // Length of Directory Record, LEN_DR
const unsigned dr_ealen = 1;   // Extended Attribute Record Length
const unsigned dr_extent = 2;  // Location of Extent, both-endian 32
const unsigned dr_datalen = 10; // Data Length, both-endian 32
const unsigned dr_date = 18;   // Recording Date and Time, 7 bytes
const unsigned dr_flags = 25;  // File Flags, then File Unit Size (26) and
                               // Interleave Gap Size (27)
const unsigned dr_volseq = 28; // Volume Sequence Number, both-endian 16
const unsigned dr_lenfi = 32;  // Length of File Identifier, LEN_FI
const unsigned dr_id = 33;     // File Identifier
// Bytes dr_date .. dr_lenfi, kept together from k_date on.
const unsigned dr_tail = dr_id - dr_date;

const unsigned char flag_dir = 0x02;
const unsigned char flag_assoc = 0x04;
const unsigned char flag_more = 0x80; // Multi-Extent

// Where the System Use field of a record of LEN_DR len and LEN_FI lenfi
// begins: after the identifier and its padding byte, at most len.
uint32_t suat(uint32_t len, uint32_t lenfi)
{
    const uint32_t at = dr_id + lenfi + (lenfi % 2 == 0);
    return at < len ? at : len;
}

} // namespace

void dirrec::fromraw(const unsigned char* raw)
{
    kept[k_len] = raw[dr_len];
    kept[k_ealen] = raw[dr_ealen];
    memcpy(kept + k_extent, raw + dr_extent, 4);
    memcpy(kept + k_datalen, raw + dr_datalen, 4);
    memcpy(kept + k_date, raw + dr_date, dr_tail);
}

dirrec::dirrec(const unsigned char* raw, const char* id, uint32_t pos)
    : form(f_compact), nameat(0), namelen(0), position(pos), idbytes(id)
{
    fromraw(raw);
}

dirrec::dirrec(const unsigned char* raw, const char* bytes, uint32_t pos, const sufield& su)
    : form(f_suref), nameat(0), namelen(0), position(pos), idbytes(bytes)
{
    fromraw(raw);
    if (su.named) {
        nameat = static_cast<uint8_t>(su.nameat);
        namelen = static_cast<uint8_t>(su.name.size());
    }
}

bool dirrec::referable(const sufield& su)
{
    return su.live.empty() && su.child == 0 &&
           (!su.named || (su.nameat != 0 && su.nameat + su.name.size() <= su.size() &&
                          su.nameat < 256 && su.name.size() < 256 &&
                          su.bytes.compare(su.nameat, su.name.size(), su.name) == 0));
}

dirrec::dirrec(const unsigned char* raw, const lbfunc& datalen, uint32_t pos)
    : form(f_detail), nameat(0), namelen(0), position(pos),
      extra(new detail{std::string(reinterpret_cast<const char*>(raw + dr_id), raw[dr_lenfi]),
                       lbfunc(), datalen, nullptr})
{
    fromraw(raw);
}

dirrec::dirrec(bool isfile, const lbfunc& ext, const lbfunc& datalen, const dirtime& t,
               const std::string& ident, std::shared_ptr<const sufield> s)
    : kept(), form(f_detail), nameat(0), namelen(0), position(0), extra(nullptr)
{
    if (ident.empty() || ident.size() > 255)
        throw std::invalid_argument("bad fid");
    uint32_t n = roundeven(33u + uint32_t(ident.size()));
    if (n > 255)
        throw std::invalid_argument("bad fid");
    if (s)
        n = roundeven(n + s->size());
    if (n > 254 && s)
        throw std::invalid_argument("bad fid");
    extra = new detail{ident, ext, datalen, std::move(s)};
    kept[k_len] = static_cast<unsigned char>(n);
    memcpy(kept + k_date, t.b, sizeof t.b);
    kept[k_flags] = isfile ? 0 : flag_dir;
    wr16both(1, kept + k_date + (dr_volseq - dr_date));
    kept[k_lenfi] = static_cast<unsigned char>(ident.size());
}

dirrec::dirrec(const dirrec& o)
    : form(o.form), nameat(o.nameat), namelen(o.namelen), position(o.position), idbytes(nullptr)
{
    memcpy(kept, o.kept, sizeof kept);
    if (form == f_detail)
        extra = new detail(*o.extra);
    else
        idbytes = o.idbytes;
}

dirrec::dirrec(dirrec&& o) noexcept
    : form(o.form), nameat(o.nameat), namelen(o.namelen), position(o.position), idbytes(nullptr)
{
    memcpy(kept, o.kept, sizeof kept);
    if (form == f_detail) {
        extra = o.extra; // o no longer owns it
        o.form = f_compact;
        o.idbytes = nullptr;
    } else {
        idbytes = o.idbytes;
    }
}

dirrec& dirrec::operator=(const dirrec& o)
{
    if (this != &o)
        *this = dirrec(o);
    return *this;
}

dirrec& dirrec::operator=(dirrec&& o) noexcept
{
    if (this != &o) {
        this->~dirrec();
        new (this) dirrec(std::move(o));
    }
    return *this;
}

dirrec::~dirrec()
{
    if (form == f_detail)
        delete extra;
}

const char* dirrec::suref() const
{
    return idbytes + (suat(len(), kept[k_lenfi]) - dr_id);
}

uint32_t dirrec::susize() const
{
    return len() - suat(len(), kept[k_lenfi]);
}

dirrec::detail& dirrec::detailed()
{
    if (form == f_detail)
        return *extra;
    std::shared_ptr<sufield> su;
    if (form == f_suref) {
        su = std::make_shared<sufield>(std::string(suref(), susize()));
        if (nameat != 0) {
            su->named = true;
            su->nameat = nameat;
            su->name.assign(suref() + nameat, namelen);
        }
    }
    extra = new detail{std::string(idbytes, kept[k_lenfi]), lbfunc(), lbfunc(), std::move(su)};
    form = f_detail;
    nameat = namelen = 0;
    return *extra;
}

bool dirrec::rrname(std::string_view* nm) const
{
    if (form == f_suref && nameat != 0) {
        *nm = std::string_view(suref() + nameat, namelen);
        return true;
    }
    const sufield* su = sysuse();
    if (!su || !su->named)
        return false;
    *nm = su->name;
    return true;
}

uint32_t dirrec::relocated() const
{
    const sufield* su = sysuse();
    return su ? su->child : 0;
}

bool dirrec::directory() const
{
    return (kept[k_flags] & flag_dir) != 0;
}

bool dirrec::more() const
{
    return (kept[k_flags] & flag_more) != 0;
}

uint32_t dirrec::datalen() const
{
    return form == f_detail && extra->length ? extra->length() : rd32le(kept + k_datalen);
}

uint32_t dirrec::srcextent() const
{
    return rd32le(kept + k_extent);
}

uint32_t dirrec::lb(const store& st) const
{
    return form == f_detail && extra->extent ? extra->extent() : st.maplb(srcextent());
}

std::string dirrec::name() const
{
    std::string_view nm;
    return rrname(&nm) ? std::string(nm) : plainname(std::string(ident()));
}

void dirrec::setextent(const lbfunc& ext, const lbfunc& len, bool m)
{
    detail& d = detailed();
    d.extent = ext;
    d.length = len;
    kept[k_flags] = static_cast<unsigned char>((kept[k_flags] & ~flag_more) | (m ? flag_more : 0));
}

void dirrec::setdate(const dirtime& t)
{
    memcpy(kept + k_date, t.b, sizeof t.b);
}

bool dirrec::wellformed(const unsigned char* raw)
{
    return raw[dr_len] > 33 && raw[dr_lenfi] != 0 && 33u + raw[dr_lenfi] <= raw[dr_len];
}

bool dirrec::isdir(const unsigned char* raw)
{
    return (raw[dr_flags] & flag_dir) != 0;
}

uint32_t dirrec::suoffset(const unsigned char* raw)
{
    return suat(raw[dr_len], raw[dr_lenfi]);
}

void dirrec::keepsu(std::shared_ptr<const sufield> s)
{
    detailed().su = std::move(s);
}

void dirrec::write(unsigned char* out, const store& st) const
{
    const std::string_view id = ident();
    out[dr_len] = kept[k_len];
    out[dr_ealen] = kept[k_ealen];
    wr32both(lb(st), out + dr_extent);
    wr32both(datalen(), out + dr_datalen);
    memcpy(out + dr_date, kept + k_date, dr_tail);
    memcpy(out + dr_id, id.data(), id.size());
    memset(out + dr_id + id.size(), 0, len() - dr_id - id.size());
    if (const sufield* su = sysuse())
        su->write(out + suoffset(out));
    else if (form == f_suref)
        memcpy(out + suoffset(out), suref(), susize());
}

bool dirrec::operator<(const dirrec& o) const
{
    // The self and parent records come first, also before the UCS-2
    // identifiers of a Joliet directory, which begin with zero bytes.
    const std::string_view id = ident(), oid = o.ident();
    const bool dot = id.size() == 1 && uint8_t(id[0]) < 2;
    const bool odot = oid.size() == 1 && uint8_t(oid[0]) < 2;
    if (dot != odot)
        return dot;
    const int c = padcmp(reinterpret_cast<const byte*>(id.data()), uint32_t(id.size()),
                         reinterpret_cast<const byte*>(oid.data()), uint32_t(oid.size()));
    if (c != 0)
        return c < 0;
    return (kept[k_flags] & flag_assoc) < (o.kept[k_flags] & flag_assoc);
}

} // namespace dravik
