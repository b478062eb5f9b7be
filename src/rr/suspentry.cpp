#include "rr/suspentry.h"

#include "iso/codec.h"

#include <string.h>

namespace dravik {
namespace rr {

namespace {

const byte sp_check1 = 0xBE, sp_check2 = 0xEF;

// The text of n bytes at p.
std::string textat(const byte* p, uint32_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace

bool issig(const byte* e, char a, char b)
{
    return e[0] == byte(a) && e[1] == byte(b);
}

void writehead(byte* out, char a, char b, uint8_t len, uint8_t version)
{
    out[sue_sig] = byte(a);
    out[sue_sig + 1] = byte(b);
    out[sue_len] = len;
    out[sue_ver] = version;
}

bool walker::next(entry* e)
{
    if (n - pos < 4)
        return false;
    const byte* p = a + pos;
    const uint32_t len = p[sue_len];
    if (len < 4 || len > n - pos || st_entry::parse(p, len)) {
        pos = n;
        return false;
    }
    e->at = pos;
    e->len = len;
    pos += len;
    return true;
}

bool sp_entry::parse(const byte* e, uint32_t len, sp_entry* out)
{
    if (!issig(e, 'S', 'P') || len < size || e[4] != sp_check1 || e[5] != sp_check2)
        return false;
    out->skip = e[6];
    return true;
}

void sp_entry::write(byte* out) const
{
    writehead(out, 'S', 'P', size, 1);
    out[4] = sp_check1;
    out[5] = sp_check2;
    out[6] = skip;
}

bool ce_entry::parse(const byte* e, uint32_t len, ce_entry* out)
{
    if (!issig(e, 'C', 'E') || len < size)
        return false;
    out->location = rd32le(e + 4);
    out->offset = rd32le(e + 12);
    out->length = rd32le(e + 20);
    return true;
}

void ce_entry::write(byte* out) const
{
    writehead(out, 'C', 'E', size, 1);
    wr32both(location, out + 4);
    wr32both(offset, out + 12);
    wr32both(length, out + 20);
}

bool st_entry::parse(const byte* e, uint32_t len)
{
    return issig(e, 'S', 'T') && len >= size;
}

void st_entry::write(byte* out) const
{
    writehead(out, 'S', 'T', size, 1);
}

bool er_entry::parse(const byte* e, uint32_t len, er_entry* out)
{
    if (!issig(e, 'E', 'R') || len < 8 || 8u + e[4] + e[5] + e[6] > len)
        return false;
    out->id = textat(e + 8, e[4]);
    out->descriptor = textat(e + 8 + e[4], e[5]);
    out->source = textat(e + 8 + e[4] + e[5], e[6]);
    out->version = e[7];
    return true;
}

uint32_t er_entry::size() const
{
    return uint32_t(8 + id.size() + descriptor.size() + source.size());
}

void er_entry::write(byte* out) const
{
    writehead(out, 'E', 'R', uint8_t(size()), 1);
    out[4] = uint8_t(id.size());
    out[5] = uint8_t(descriptor.size());
    out[6] = uint8_t(source.size());
    out[7] = version;
    memcpy(out + 8, id.data(), id.size());
    memcpy(out + 8 + id.size(), descriptor.data(), descriptor.size());
    memcpy(out + 8 + id.size() + descriptor.size(), source.data(), source.size());
}

} // namespace rr
} // namespace dravik
