#include "isoread.h"

#include <algorithm>
#include <cctype>
#include "le.h"

#include <cstring>

namespace editiso {

namespace {

// Directory record fields (ISO 9660 9.1).
const unsigned dr_len = 0;     // Length of Directory Record
const unsigned dr_extent = 2;  // Location of Extent, both-endian
const unsigned dr_size = 10;   // Data Length, both-endian
const unsigned dr_date = 18;   // Recording Date and Time, 7 bytes
const unsigned dr_flags = 25;  // File Flags
const unsigned dr_idlen = 32;  // Length of File Identifier
const unsigned dr_id = 33;     // File Identifier
const unsigned char flag_dir = 2, flag_multi = 0x80;

// Primary volume descriptor fields (ISO 9660 8.4).
const unsigned pvd_volid = 40;    // Volume Identifier, 32 a-characters
const unsigned pvd_space = 80;    // Volume Space Size
const unsigned pvd_lbsize = 128;  // Logical Block Size
const unsigned pvd_root = 156;    // Directory Record for Root Directory

// Visits each SUSP entry (signature, bytes) of a system use area,
// following continuation areas (CE) a few levels deep.
void susp(const bytereader& rd, uint16_t L, const unsigned char* su, size_t n, int depth,
          const std::function<void(const char*, const unsigned char*, size_t)>& visit)
{
    size_t i = 0;
    while (i + 4 <= n) {
        const size_t len = su[i + 2];
        if (len < 4 || i + len > n)
            return;
        const char sig[3] = {char(su[i]), char(su[i + 1]), 0};
        if (!strcmp(sig, "ST"))
            return;
        if (!strcmp(sig, "CE") && len >= 28 && depth < 8) {
            // CE: block, offset and length of the continuation area.
            const uint32_t blk = le32(su + i + 4), off = le32(su + i + 12), cl = le32(su + i + 20);
            std::vector<unsigned char> more(std::min<uint32_t>(cl, 65536));
            if (!more.empty() && rd(uint64_t(blk) * L + off, more.data(), more.size()))
                susp(rd, L, more.data(), more.size(), depth + 1, visit);
        } else {
            visit(sig, su + i, len);
        }
        i += len;
    }
}

} // namespace

bytereader reader_of(dravik::datasrc* src)
{
    return [src](uint64_t off, void* buf, size_t len) {
        return len <= 0xFFFFFFFFu && src->size() >= 0 && off <= uint64_t(src->size()) &&
               uint64_t(src->size()) - off >= len && src->read(off, buf, uint32_t(len));
    };
}

bytereader reader_of(dravik::editableimg* img)
{
    return [img](uint64_t off, void* buf, size_t len) {
        std::vector<unsigned char> scratch;
        return read_image(img, off, len, static_cast<unsigned char*>(buf), &scratch);
    };
}

bool read_image(dravik::editableimg* img, uint64_t offset, size_t len, unsigned char* buf,
                std::vector<unsigned char>* scratch)
{
    const uint32_t L = img->lbsize();
    if (L == 0 || offset > uint64_t(img->lbcnt()) * L || uint64_t(img->lbcnt()) * L - offset < len)
        return false;
    while (len > 0) {
        const uint32_t lb = uint32_t(offset / L);
        const size_t skip = size_t(offset % L);
        size_t n;
        if (skip == 0 && len >= L) {
            const uint32_t k = uint32_t(std::min<size_t>(len / L, 1024));
            if (!img->getlbs(lb, k, buf))
                return false;
            n = size_t(k) * L;
        } else {
            scratch->resize(L);
            if (!img->getlbs(lb, 1, scratch->data()))
                return false;
            n = std::min(len, L - skip);
            memcpy(buf, scratch->data() + skip, n);
        }
        buf += n, offset += n, len -= n;
    }
    return true;
}

std::string entry::shown() const
{
    if (!name.empty())
        return name;
    std::string s = id.substr(0, id.find(';'));
    if (!dir && !s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::vector<std::string> split_path(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

volume::volume(bytereader r) : rd(std::move(r))
{
    unsigned char d[2048];
    if (!rd(16u * 2048u, d, sizeof d) || d[0] != 1 || memcmp(d + 1, "CD001", 5) != 0)
        return;
    L = le16(d + pvd_lbsize);
    space = le32(d + pvd_space);
    volid.assign(reinterpret_cast<const char*>(d + pvd_volid), 32);
    volid.erase(volid.find_last_not_of(' ') + 1);
    if (L < 512 || (L & (L - 1)) || !parse(d + pvd_root, 34, &rootrec))
        return;
    valid = true;
    // The root's "." record: SUSP's SP, and an ER or a Rock Ridge entry.
    std::vector<unsigned char> first(256);
    if (!rd(uint64_t(rootrec.extent) * L, first.data(), first.size()))
        return;
    const size_t len = first[dr_len], idl = first[dr_idlen];
    const size_t su = dr_id + idl + (idl % 2 == 0);
    if (len <= su + 7 || first[su] != 'S' || first[su + 1] != 'P' || first[su + 4] != 0xBE)
        return;
    skip = first[su + 6];
    susp(rd, L, &first[su], len - su, 0, [this](const char* sig, const unsigned char*, size_t) {
        if (!strcmp(sig, "ER") || !strcmp(sig, "PX") || !strcmp(sig, "RR") || !strcmp(sig, "NM"))
            rr = true;
    });
}

void volume::rock_ridge_fields(const unsigned char* su, size_t n, entry* e) const
{
    susp(rd, L, su, n, 0, [e](const char* sig, const unsigned char* f, size_t len) {
        // NM: flags at 4 (CONTINUE 1, CURRENT 2, PARENT 4), name from 5.
        if (!strcmp(sig, "NM") && len >= 5 && (f[4] & 6) == 0)
            e->name.append(reinterpret_cast<const char*>(f + 5), len - 5);
        // CL: location of the child directory, both-endian at 4.
        if (!strcmp(sig, "CL") && len >= 12)
            e->child = le32(f + 4);
    });
}

// A CL placeholder turned into the directory it stands for, from that
// directory's "." record; false when it cannot be read.
bool volume::relocated(entry* e) const
{
    unsigned char dot[256];
    entry self;
    if (!rd(uint64_t(e->child) * L, dot, sizeof dot) || !parse(dot, sizeof dot, &self) || !self.dir)
        return false;
    e->dir = true;
    e->extent = self.extent;
    e->size = self.size;
    return true;
}

bool volume::parse(const unsigned char* rec, size_t n, entry* e) const
{
    if (n < dr_id || rec[dr_len] < dr_id || rec[dr_len] > n || dr_id + rec[dr_idlen] > rec[dr_len])
        return false;
    e->extent = le32(rec + dr_extent);
    e->size = le32(rec + dr_size);
    memcpy(e->date, rec + dr_date, 7);
    e->dir = (rec[dr_flags] & flag_dir) != 0;
    e->multi = (rec[dr_flags] & flag_multi) != 0;
    e->id.assign(reinterpret_cast<const char*>(rec + dr_id), rec[dr_idlen]);
    e->name.clear();
    const size_t idl = rec[dr_idlen];
    const size_t su = dr_id + idl + (idl % 2 == 0) + skip;
    e->child = 0;
    if (rr && su < rec[dr_len])
        rock_ridge_fields(rec + su, rec[dr_len] - su, e);
    return true;
}

bool volume::list(const entry& d, std::vector<entry>* out) const
{
    out->clear();
    if (!d.dir || d.size > (64u << 20))
        return false;
    std::vector<unsigned char> data(d.size);
    if (!rd(uint64_t(d.extent) * L, data.data(), data.size()))
        return false;
    size_t i = 0;
    int n = 0;
    while (i < data.size()) {
        if (data[i] == 0) { // records do not cross a block: on to the next
            i = (i / L + 1) * L;
            continue;
        }
        entry e;
        if (!parse(&data[i], data.size() - i, &e))
            return false;
        if (e.child && !relocated(&e))
            return false;
        if (n++ >= 2) // "." and ".." come first
            out->push_back(e);
        i += data[i];
    }
    return true;
}

bool volume::lookup(const std::string& path, entry* out) const
{
    entry at = rootrec;
    std::vector<entry> kids;
    for (const std::string& part : split_path(path)) {
        if (!list(at, &kids))
            return false;
        // The name exactly (or the identifier byte for byte), else the one
        // entry whose name matches ignoring the case of ASCII letters.
        auto it = std::find_if(kids.begin(), kids.end(),
                               [&](const entry& k) { return k.shown() == part || k.id == part; });
        if (it == kids.end()) {
            auto like = [&](const entry& k) { return same_name(k.shown(), part); };
            it = std::find_if(kids.begin(), kids.end(), like);
            if (it == kids.end() || std::find_if(std::next(it), kids.end(), like) != kids.end())
                return false;
        }
        at = *it;
    }
    *out = at;
    return true;
}

bool volume::contents(const entry& f, std::string* out) const
{
    out->assign(f.size, '\0');
    return f.size == 0 || rd(uint64_t(f.extent) * L, &(*out)[0], f.size);
}

void volume::walk(const entry& d, const std::string& at,
                  const std::function<void(const std::string&, const entry&)>& visit) const
{
    std::vector<entry> kids;
    if (!list(d, &kids))
        return;
    for (const entry& k : kids) {
        const std::string p = at + "/" + k.shown();
        visit(p, k);
        if (k.dir && !same_name(k.shown(), "rr_moved") && std::count(p.begin(), p.end(), '/') < 64)
            walk(k, p, visit);
    }
}

} // namespace editiso
