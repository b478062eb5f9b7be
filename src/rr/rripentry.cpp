#include "rr/rripentry.h"

#include "iso/codec.h"

#include <algorithm>
#include <string.h>

namespace dravik {
namespace rr {

namespace {

// The entries of one flags byte and a text (NM, SL): BP 5 the flags, then
// the text to the entry's end.
bool parseflagged(const byte* e, uint32_t len, char a, char b, uint8_t* flags, std::string* text)
{
    if (!issig(e, a, b) || len < 5)
        return false;
    *flags = e[4];
    text->assign(reinterpret_cast<const char*>(e + 5), len - 5);
    return true;
}

void writeflagged(byte* out, char a, char b, uint8_t flags, const std::string& text)
{
    writehead(out, a, b, uint8_t(5 + text.size()), 1);
    out[4] = flags;
    memcpy(out + 5, text.data(), text.size());
}

} // namespace

bool px_entry::parse(const byte* e, uint32_t len, px_entry* out)
{
    if (!issig(e, 'P', 'X') || len < size_short)
        return false;
    out->mode = rd32le(e + 4);
    out->links = rd32le(e + at_links);
    out->uid = rd32le(e + 20);
    out->gid = rd32le(e + 28);
    out->haserial = len >= size_long;
    out->serial = out->haserial ? rd32le(e + 36) : 0;
    return true;
}

void px_entry::write(byte* out) const
{
    writehead(out, 'P', 'X', size(), 1);
    wr32both(mode, out + 4);
    wr32both(links, out + at_links);
    wr32both(uid, out + 20);
    wr32both(gid, out + 28);
    if (haserial)
        wr32both(serial, out + 36);
}

bool nm_entry::parse(const byte* e, uint32_t len, nm_entry* out)
{
    return parseflagged(e, len, 'N', 'M', &out->flags, &out->content);
}

void nm_entry::write(byte* out) const
{
    writeflagged(out, 'N', 'M', flags, content);
}

bool tf_entry::parse(const byte* e, uint32_t len, tf_entry* out)
{
    if (!issig(e, 'T', 'F') || len < 5)
        return false;
    const uint32_t stamp = (e[4] & flag_long) ? 17 : 7;
    uint32_t stamps = 0;
    for (unsigned bit = 0; bit < 7; ++bit)
        stamps += (e[4] >> bit) & 1u;
    if (5 + stamps * stamp > len)
        return false;
    // The first stamp recorded, in the short form the library writes.
    memset(out->t.b, 0, sizeof out->t.b);
    if (stamps != 0 && stamp == 7)
        memcpy(out->t.b, e + 5, 7);
    return true;
}

void tf_entry::write(byte* out) const
{
    writehead(out, 'T', 'F', size, 1);
    out[4] = flag_modify | flag_access | flag_attributes;
    for (unsigned i = 0; i < 3; ++i)
        memcpy(out + 5 + 7 * i, t.b, 7);
}

void tf_entry::redate(byte* e, uint32_t len, const dirtime& t, const voltime& v)
{
    const bool islong = (e[4] & flag_long) != 0;
    const uint32_t stamp = islong ? 17 : 7;
    const uint8_t now = flag_creation | flag_modify | flag_access | flag_attributes;
    uint32_t at = 5;
    for (unsigned bit = 0; bit < 7 && at + stamp <= len; ++bit) {
        if (((e[4] >> bit) & 1u) == 0)
            continue;
        if ((now >> bit) & 1u)
            memcpy(e + at, islong ? v.b : t.b, stamp);
        at += stamp;
    }
}

bool link_entry::parse(const byte* e, uint32_t len, link_entry* out)
{
    if ((!issig(e, 'C', 'L') && !issig(e, 'P', 'L')) || len < size)
        return false;
    out->kind = char(e[0]);
    out->location = rd32le(e + at_location);
    return true;
}

void link_entry::write(byte* out) const
{
    writehead(out, kind, 'L', size, 1);
    wr32both(location, out + at_location);
}

bool re_entry::parse(const byte* e, uint32_t len)
{
    return issig(e, 'R', 'E') && len >= size;
}

void re_entry::write(byte* out) const
{
    writehead(out, 'R', 'E', size, 1);
}

bool rr_entry::parse(const byte* e, uint32_t len, rr_entry* out)
{
    if (!issig(e, 'R', 'R') || len < size)
        return false;
    out->flags = e[4];
    return true;
}

void rr_entry::write(byte* out) const
{
    writehead(out, 'R', 'R', size, 1);
    out[4] = flags;
}

bool sl_entry::parse(const byte* e, uint32_t len, sl_entry* out)
{
    return parseflagged(e, len, 'S', 'L', &out->flags, &out->records);
}

void sl_entry::write(byte* out) const
{
    writeflagged(out, 'S', 'L', flags, records);
}

std::vector<sl_entry> slentries(const std::string& target)
{
    std::vector<sl_entry> out(1, sl_entry{0, std::string()});
    // Makes room for a record of at least need bytes in the last entry.
    const auto roomfor = [&out](size_t need) {
        if (sl_entry::maxrecords - out.back().records.size() < need) {
            out.back().flags = sl_entry::flag_continue;
            out.push_back(sl_entry{0, std::string()});
        }
        return sl_entry::maxrecords - out.back().records.size();
    };
    // Component record: CR flags, LEN_CP, content (RRIP 4.1.3.1).
    const auto record = [&out](uint8_t flags, const std::string& text) {
        out.back().records += char(flags);
        out.back().records += char(text.size());
        out.back().records += text;
    };
    if (target[0] == '/') {
        roomfor(2);
        record(sl_entry::cr_root, std::string());
    }
    for (size_t at = 0; at < target.size();) {
        const size_t slash = std::min(target.find('/', at), target.size());
        const std::string c = target.substr(at, slash - at);
        at = slash + 1;
        if (c == "." || c == "..") {
            roomfor(2);
            record(c == "." ? sl_entry::cr_current : sl_entry::cr_parent, std::string());
        }
        for (size_t p = 0; c != "." && c != ".." && p < c.size();) {
            const size_t n = std::min<size_t>({c.size() - p, 255, roomfor(3) - 2});
            record(n < c.size() - p ? sl_entry::cr_continue : 0, c.substr(p, n));
            p += n;
        }
    }
    return out;
}

void slpath::append(const sl_entry& sl)
{
    const std::string& r = sl.records;
    for (size_t at = 0; at + 2 <= r.size();) {
        const uint8_t cf = uint8_t(r[at]);
        const size_t n = std::min<size_t>(uint8_t(r[at + 1]), r.size() - at - 2);
        if (!joined && (path.empty() || path.back() != '/'))
            path += '/';
        if (cf & sl_entry::cr_root)
            path = "/";
        else if (cf & sl_entry::cr_current)
            path += '.';
        else if (cf & sl_entry::cr_parent)
            path += "..";
        else
            path.append(r, at + 2, n);
        joined = (cf & sl_entry::cr_continue) != 0 || (cf & sl_entry::cr_root) != 0;
        at += 2 + n;
    }
}

bool isrripid(const std::string& id)
{
    return id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282";
}

} // namespace rr
} // namespace dravik
