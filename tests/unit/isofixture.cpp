#include "isofixture.h"

#include "image/editableimg_impl.h"
#include "store/store.h"
#include "runtime/errors.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace dravik {

// The fixture's own writers of the ISO 9660 numeric forms (7.2, 7.3).
void le16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void be16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void le32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void be32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

void both16(unsigned char* p, uint32_t v)
{
    le16(p, v);
    be16(p + 2, v);
}

void both32(unsigned char* p, uint32_t v)
{
    le32(p, v);
    be32(p + 4, v);
}

std::string name(const geom& g)
{
    return std::to_string(g.S) + "/" + std::to_string(g.L);
}

namespace {

uint32_t getle32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A text field padded with spaces (a- and d-characters, 8.4).
void text(unsigned char* p, size_t width, const std::string& s)
{
    memset(p, ' ', width);
    memcpy(p, s.data(), std::min(width, s.size()));
}

void voldate(unsigned char* p, const std::string& digits, unsigned char off)
{
    memcpy(p, digits.data(), 16);
    p[16] = off;
}

uint32_t roundup(uint32_t x, uint32_t unit)
{
    return (x + unit - 1) / unit;
}

uint32_t even(uint32_t x)
{
    return x + (x & 1);
}

// Identifier order of ISO 9660 9.3 and 6.9.1: the shorter padded with
// spaces, bytes compared unsigned.
bool padless(const std::string& a, const std::string& b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0x20;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0x20;
        if (x != y)
            return x < y;
    }
    return false;
}

uint32_t reclen(const std::string& id)
{
    return even(33 + uint32_t(id.size()));
}

void dirrecord(unsigned char* out, const std::string& id, uint32_t lb, uint32_t len,
               bool dir, const unsigned char* date)
{
    out[0] = static_cast<unsigned char>(reclen(id));
    out[1] = 0;
    both32(out + 2, lb);
    both32(out + 10, len);
    memcpy(out + 18, date, 7);
    out[25] = dir ? 0x02 : 0x00;
    out[26] = 0;
    out[27] = 0;
    both16(out + 28, 1);
    out[32] = static_cast<unsigned char>(id.size());
    memcpy(out + 33, id.data(), id.size());
}

} // namespace

isofixture& isofixture::geometry(uint16_t S, uint16_t L)
{
    p.secsize = S;
    p.lbsize = L;
    return *this;
}

isofixture& isofixture::enhanced(bool on)
{
    p.enhanced = on;
    return *this;
}

isofixture& isofixture::bootinfo(bool on)
{
    p.bootinfo = on;
    return *this;
}

isofixture& isofixture::adddir(const std::string& path)
{
    addnode(path, true, 0);
    return *this;
}

isofixture& isofixture::addfile(const std::string& path, uint32_t size)
{
    nodes[addnode(path, false, size)].filenum = files++;
    return *this;
}

int isofixture::find(const std::string& path) const
{
    int n = 0;
    size_t from = 0;
    while (from < path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string id = path.substr(from, slash - from);
        int next = -1;
        for (int k : nodes[n].kids)
            if (nodes[k].id == id)
                next = k;
        if (next < 0)
            throw std::logic_error("isofixture: no " + path);
        n = next;
        from = slash + 1;
    }
    return n;
}

int isofixture::addnode(const std::string& path, bool dir, uint32_t size)
{
    const size_t slash = path.rfind('/');
    const int parent = find(slash == std::string::npos ? "" : path.substr(0, slash));
    if (!nodes[parent].dir)
        throw std::logic_error("isofixture: not a directory: " + path);
    node n{path.substr(slash == std::string::npos ? 0 : slash + 1), dir, size, parent, {}, 0, 0,
           0};
    nodes.push_back(n);
    nodes[parent].kids.push_back(int(nodes.size() - 1));
    return int(nodes.size() - 1);
}

std::vector<int> isofixture::ptorder() const
{
    // Breadth first, each directory's children in identifier order: level,
    // then parent number, then identifier (6.9.1).
    std::vector<int> order(1, 0);
    for (size_t i = 0; i < order.size(); ++i)
        for (int k : nodes[order[i]].kids)
            if (nodes[k].dir)
                order.push_back(k);
    return order;
}

uint32_t isofixture::dirbytes(int n) const
{
    const uint32_t S = p.secsize;
    uint32_t pos = 68; // self and parent records
    for (int k : nodes[n].kids) {
        const uint32_t len = reclen(nodes[k].id);
        if (S - pos % S < len)
            pos += S - pos % S; // no record crosses a sector boundary (6.8.1.1)
        pos += len;
    }
    return roundup(pos, S) * S;
}

void isofixture::putptrec(std::vector<unsigned char>& out, const std::string& id, uint32_t loc,
                          uint16_t parent, bool typel, unsigned char ealen)
{
    unsigned char head[8];
    head[0] = static_cast<unsigned char>(id.size());
    head[1] = ealen;
    if (typel) {
        le32(head + 2, loc);
        le16(head + 6, parent);
    } else {
        be32(head + 2, loc);
        be16(head + 6, parent);
    }
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), id.begin(), id.end());
    if (id.size() & 1)
        out.push_back(0);
}

std::vector<unsigned char> isofixture::ptable(bool typel, const std::vector<int>& order) const
{
    std::vector<unsigned char> t;
    for (int n : order) {
        const node& d = nodes[n];
        const uint16_t parent = d.parent < 0 ? 1 : static_cast<uint16_t>(nodes[d.parent].number);
        putptrec(t, d.id, d.lb, parent, typel);
    }
    return t;
}

unsigned char isofixture::filebyte(uint32_t file, uint32_t offset)
{
    return static_cast<unsigned char>(offset * 7u + file * 59u + 1u + (offset >> 8));
}

unsigned char isofixture::bootbyte(uint32_t offset)
{
    return static_cast<unsigned char>(offset * 31u + 7u + (offset >> 9));
}

const std::vector<unsigned char>& isofixture::build()
{
    const uint32_t S = p.secsize, L = p.lbsize, lps = S / L;
    if (L == 0 || S % L != 0 || p.spare == 0 || p.bootsize <= 64)
        throw std::logic_error("isofixture: bad parameters");
    for (node& n : nodes)
        std::sort(n.kids.begin(), n.kids.end(),
                  [this](int a, int b) { return padless(nodes[a].id, nodes[b].id); });
    const std::vector<int> order = ptorder();
    for (size_t i = 0; i < order.size(); ++i)
        nodes[order[i]].number = uint32_t(i + 1);
    at = isolayout();
    for (int n : order)
        at.ptsize += even(8 + uint32_t(nodes[n].id.size()));

    uint32_t sec = 16;
    at.pvd = sec++ * lps;
    at.bootrec = sec++ * lps;
    if (p.enhanced)
        at.evd = sec++ * lps;
    at.term = sec++ * lps;
    at.spare = sec * lps;
    sec += p.spare;
    if (!p.catalogafter)
        at.catalog = sec++ * lps;
    at.ptblocks = roundup(at.ptsize, L);
    const uint32_t ptsecs = roundup(at.ptblocks, lps);
    at.lpath = sec * lps;
    sec += ptsecs;
    at.mpath = sec * lps;
    sec += ptsecs;
    for (int n : order) {
        nodes[n].lb = sec * lps;
        nodes[n].size = dirbytes(n);
        sec += nodes[n].size / S;
    }
    if (p.catalogafter)
        at.catalog = sec++ * lps;
    for (node& n : nodes)
        if (!n.dir) {
            n.lb = sec * lps;
            sec += roundup(n.size, S);
        }
    at.boot = sec * lps;
    sec += roundup(p.bootsize, S);
    at.root = nodes[0].lb;
    at.rootlen = nodes[0].size;
    at.volspace = sec * lps;

    img.assign(size_t(at.volspace) * L, 0);
    writepvd(pvd(), 1, 1);
    if (p.enhanced)
        writepvd(evd(), 2, 2);
    unsigned char* br = bootrec();
    br[0] = 0;
    memcpy(br + 1, "CD001", 5);
    br[6] = 1;
    memcpy(br + 7, "EL TORITO SPECIFICATION", 23);
    le32(br + 71, at.catalog / lps);
    unsigned char* t = term();
    t[0] = 255;
    memcpy(t + 1, "CD001", 5);
    t[6] = 1;
    writecatalog();
    const std::vector<unsigned char> l = ptable(true, order), m = ptable(false, order);
    std::copy(l.begin(), l.end(), ltable());
    std::copy(m.begin(), m.end(), mtable());
    for (int n : order)
        writedir(n);
    for (node& n : nodes)
        if (!n.dir)
            for (uint32_t i = 0; i < n.size; ++i)
                block(n.lb)[i] = filebyte(n.filenum, i);
    writeboot();
    return img;
}

void isofixture::writepvd(unsigned char* d, unsigned char type, unsigned char version)
{
    d[0] = type;
    memcpy(d + 1, "CD001", 5);
    d[6] = version;
    text(d + 8, 32, p.sysid);
    text(d + 40, 32, p.volid);
    both32(d + 80, at.volspace);
    both16(d + 120, 1);
    both16(d + 124, 1);
    both16(d + 128, p.lbsize);
    both32(d + 132, at.ptsize);
    le32(d + 140, at.lpath);
    be32(d + 148, at.mpath);
    dirrecord(d + 156, std::string(1, '\0'), at.root, at.rootlen, true, p.recdate);
    text(d + 190, 128, "FIXTURE_SET");
    text(d + 318, 128, "PUBLISHER");
    text(d + 446, 128, "PREPARER");
    text(d + 574, 128, "APPLICATION");
    text(d + 702, 37, "");
    text(d + 739, 37, "");
    text(d + 776, 37, "");
    voldate(d + 813, p.created, p.gmtoff);
    voldate(d + 830, p.modified, p.gmtoff);
    voldate(d + 847, p.expires, p.gmtoff);
    voldate(d + 864, p.effective, p.gmtoff);
    d[881] = version; // file structure version: 1, or 2 for the enhanced one
    d[883] = 'A';     // a byte of application use, to see it kept
}

void isofixture::writecatalog()
{
    unsigned char* c = catalog();
    c[0] = 1;    // validation entry, platform 0 (80x86)
    memcpy(c + 4, "DRAVIK FIXTURE", 14);
    c[30] = 0x55;
    c[31] = 0xAA;
    uint32_t sum = 0;
    for (int i = 0; i < 32; i += 2)
        sum += uint32_t(c[i]) | uint32_t(c[i + 1]) << 8;
    le16(c + 28, (0x10000u - (sum & 0xFFFF)) & 0xFFFF);
    c[32] = 0x88; // bootable, no emulation
    le16(c + 38, 4); // sector count, in 512-byte sectors
    le32(c + 40, rba(at.boot));
}

void isofixture::writeboot()
{
    unsigned char* b = bootimage();
    for (uint32_t i = 0; i < p.bootsize; ++i)
        b[i] = bootbyte(i);
    if (p.bootinfo)
        writebootinfo();
}

void isofixture::writebootinfo()
{
    unsigned char* b = bootimage();
    le32(b + 8, rba(16u * (p.secsize / p.lbsize)));
    le32(b + 12, rba(at.boot));
    le32(b + 16, p.bootsize);
    uint32_t sum = 0;
    for (uint32_t i = 64; i < p.bootsize; i += 4) {
        unsigned char w[4] = {};
        memcpy(w, b + i, std::min<uint32_t>(4, p.bootsize - i));
        sum += getle32(w);
    }
    le32(b + 20, sum);
}

void isofixture::writedir(int n)
{
    const node& d = nodes[n];
    const node& up = d.parent < 0 ? d : nodes[d.parent];
    const uint32_t S = p.secsize;
    unsigned char* out = block(d.lb);
    dirrecord(out, std::string(1, '\0'), d.lb, d.size, true, p.recdate);
    dirrecord(out + 34, std::string(1, '\1'), up.lb, up.size, true, p.recdate);
    uint32_t pos = 68;
    for (int k : d.kids) {
        const node& e = nodes[k];
        const uint32_t len = reclen(e.id);
        if (S - pos % S < len)
            pos += S - pos % S;
        dirrecord(out + pos, e.id, e.lb, e.size, e.dir, p.recdate);
        pos += len;
    }
}

std::vector<unsigned char> isofixture::blocks(uint32_t lb, uint32_t n) const
{
    const size_t L = p.lbsize;
    return std::vector<unsigned char>(img.begin() + std::ptrdiff_t(lb * L),
                                      img.begin() + std::ptrdiff_t((lb + n) * L));
}

dravik::geometry isofixture::geo() const
{
    return dravik::geometry{p.secsize, p.lbsize, static_cast<uint16_t>(p.secsize / p.lbsize),
                            at.volspace, {}};
}

uint32_t isofixture::extent(const std::string& path) const
{
    return nodes[find(path)].lb;
}

uint32_t isofixture::datalen(const std::string& path) const
{
    return nodes[find(path)].size;
}

unsigned char* isofixture::record(const std::string& dir, const std::string& id)
{
    unsigned char* d = block(extent(dir));
    const uint32_t n = datalen(dir), S = p.secsize;
    for (uint32_t pos = 0; pos < n;) {
        if (d[pos] == 0) {
            pos += S - pos % S;
        } else {
            if (d[32 + pos] == id.size() && memcmp(d + pos + 33, id.data(), id.size()) == 0)
                return d + pos;
            pos += d[pos];
        }
    }
    throw std::invalid_argument("the fixture has no " + dir + "/" + id);
}

void lowvolume(isofixture& f, uint32_t V, uint32_t rootsec, uint32_t tablesec)
{
    const uint32_t S = f.p.secsize, lps = S / f.p.lbsize;
    const uint32_t cat = tablesec, l = tablesec + 1, m = tablesec + 2;
    const uint32_t from[] = {f.at.catalog, f.at.lpath, f.at.mpath, f.at.root, f.at.boot};
    const uint32_t to[] = {cat, l, m, rootsec, 5};
    std::vector<unsigned char> copies;
    for (uint32_t i = 0; i < 5; ++i)
        copies.insert(copies.end(), f.block(from[i]), f.block(from[i]) + S);
    for (uint32_t i = 0; i < 5; ++i)
        memcpy(f.sector(to[i]), &copies[size_t(i) * S], S);
    const uint32_t root = rootsec * lps;
    for (unsigned char* d : {f.pvd(), f.p.enhanced ? f.evd() : nullptr}) {
        if (!d)
            continue;
        both32(d + 80, V);
        le32(d + 140, l * lps);
        be32(d + 148, m * lps);
        both32(d + 158, root);
    }
    le32(f.bootrec() + 71, cat);
    le32(f.sector(cat) + 40, f.rba(5 * lps));
    le32(f.sector(l) + 2, root);
    be32(f.sector(m) + 2, root);
    both32(f.sector(rootsec) + 2, root);      // the root's self record
    both32(f.sector(rootsec) + 34 + 2, root); // and its parent record
}

std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const error_badfmt&) {
        return "error_badfmt";
    } catch (const error_unsupfmt&) {
        return "error_unsupfmt";
    } catch (const error_io&) {
        return "error_io";
    } catch (const error_internal&) {
        return "error_internal";
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::overflow_error&) {
        return "overflow_error";
    } catch (...) {
        return "other";
    }
    return "none";
}

void fakeseq::getlbs(uint32_t, uint32_t count, unsigned char* buf)
{
    memset(buf, fill, size_t(count) * L);
}

void fakeseq::grow(store* st, int32_t k)
{
    st->resize(this, k);
    n = uint32_t(int64_t(n) + k);
}

std::vector<unsigned char> served(const store& st, uint16_t L, uint32_t lb, uint32_t n)
{
    std::vector<unsigned char> buf(size_t(n) * L, 0xEE);
    st.getlbs(lb, n, buf.data());
    return buf;
}

namespace {

void* hostalloc(uint32_t n)
{
    return malloc(n);
}

void hostfree(void* q)
{
    free(q);
}

} // namespace

openiso::openiso(std::vector<unsigned char> bytes, uint32_t S) : src(std::move(bytes)), img(nullptr)
{
    setmemfuns(hostalloc, hostfree);
    img = editableimg_impl::create(&src, S);
}

openiso::~openiso()
{
    if (img)
        img->release();
    setmemfuns(nullptr, nullptr);
}

std::vector<unsigned char> openiso::read(uint32_t lb, uint32_t n) const
{
    std::vector<unsigned char> buf(size_t(n) * img->lbsize(), 0xEE);
    if (img->getlbs(lb, n, buf.data()) != 1)
        return {};
    return buf;
}

scratch::scratch(const char* prefix)
{
    const char* tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(&dir[0]))
        dir.clear();
}

scratch::~scratch()
{
    if (!dir.empty() && system(("rm -rf '" + dir + "'").c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

std::vector<unsigned char> readall(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

bool writeall(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

std::vector<unsigned char> genisoimage(bool bootinfotable)
{
    const scratch s("isofixture");
    if (s.dir.empty())
        return {};
    const std::string tree = s.dir + "/tree", iso = s.dir + "/out.iso";
    const std::string mk = "mkdir -p '" + tree + "/A/X' '" + tree + "/B/Y'";
    if (system(mk.c_str()) != 0)
        return {};
    std::vector<unsigned char> boot(6000), small(100), big(5000);
    for (uint32_t i = 0; i < boot.size(); ++i)
        boot[i] = isofixture::bootbyte(i);
    for (uint32_t i = 0; i < big.size(); ++i)
        big[i] = isofixture::filebyte(1, i);
    for (uint32_t i = 0; i < small.size(); ++i)
        small[i] = isofixture::filebyte(0, i);
    writeall(tree + "/boot.img", boot);
    writeall(tree + "/README.TXT", small);
    writeall(tree + "/A/DATA.BIN", big);
    writeall(tree + "/B/Y/NOTE.TXT", small);
    const std::string cmd = "genisoimage -quiet -V FIXTURE -o '" + iso +
                            "' -b boot.img -no-emul-boot -boot-load-size 4 " +
                            (bootinfotable ? "-boot-info-table " : "") + "'" + tree +
                            "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        return {};
    return readall(iso);
}

} // namespace dravik
