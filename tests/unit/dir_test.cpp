// Directories: loading the source's directories, laying records out,
// serving directory blocks, and the host's additions. Most cases open a
// whole image and parse the blocks it serves.
#include "tree/dir_impl.h"

#include "editableiso.h"
#include "store/geometry.h"
#include "store/lbseq.h"
#include "image/editableimg_impl.h"
#include "store/store.h"
#include "iso/codec.h"
#include "isofixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>
#include <stdio.h>
#include <functional>
#include <sstream>
#include <stdint.h>
#include <string.h>
#include <string>
#include <type_traits>
#include <vector>

using namespace dravik;

namespace {

const char* const when = "2024-03-01T12:00:00Z";
const unsigned char whenbytes[7] = {124, 3, 1, 12, 0, 0, 0};
const std::string self(1, '\0'), up(1, '\1');

typedef std::vector<unsigned char> bytes;

// ---------------------------------------------------------------------------
// Writing directory contents for a source.

// One record of a source directory. lendr 0 is 33 + LEN_FI made even; a
// longer one gets a system use area of 0xCC bytes. at < 0 packs the
// record after the one before it.
struct ent {
    std::string id;
    uint32_t ext = 0;
    uint32_t len = 0;
    unsigned char flags = 0;
    unsigned lendr = 0;
    int at = -1;
};

ent file(const std::string& id, uint32_t ext = 0, uint32_t len = 0)
{
    ent e;
    e.id = id;
    e.ext = ext;
    e.len = len;
    return e;
}

ent dirent(const std::string& id, uint32_t ext, uint32_t len)
{
    ent e = file(id, ext, len);
    e.flags = 0x02;
    return e;
}

ent atpos(ent e, int pos)
{
    e.at = pos;
    return e;
}

unsigned natural(const std::string& id)
{
    return unsigned(33 + id.size() + 1) & ~1u;
}

bytes raw(const ent& e)
{
    const unsigned n = e.lendr ? e.lendr : natural(e.id);
    bytes r(n, 0);
    r[0] = static_cast<unsigned char>(n);
    wr32both(e.ext, &r[2]);
    wr32both(e.len, &r[10]);
    memcpy(&r[18], whenbytes, 7);
    r[25] = e.flags;
    wr16both(1, &r[28]);
    r[32] = static_cast<unsigned char>(e.id.size());
    memcpy(&r[33], e.id.data(), e.id.size());
    for (unsigned i = natural(e.id); i < n; ++i)
        r[i] = 0xCC;
    return r;
}

// Writes es at out as a directory lays them: each after the one before,
// or at the next sector start when it would cross one, or where it says.
// Returns the end of the last.
uint32_t pack(unsigned char* out, uint32_t S, uint32_t from, const std::vector<ent>& es)
{
    uint32_t p = from;
    for (const ent& e : es) {
        const bytes r = raw(e);
        if (e.at >= 0)
            p = uint32_t(e.at);
        else if (S - p % S < r.size())
            p += S - p % S;
        memcpy(out + p, r.data(), r.size());
        p += uint32_t(r.size());
    }
    return p;
}

// File records whose lengths add up to to - from, each 36 to 254 bytes,
// named lead, two letters counting up, then X's: they sort in order and
// after anything that starts below lead.
std::vector<ent> fillers(uint32_t from, uint32_t to, char lead)
{
    std::vector<ent> v;
    uint32_t r = to - from;
    EXPECT_TRUE(r % 2 == 0 && (r == 0 || r >= 36)) << r;
    for (int i = 0; r > 0; ++i) {
        const uint32_t n = r >= 254 + 36 ? 254 : r > 254 ? r - 36 : r;
        std::string id(n - 33, 'X');
        id[0] = lead;
        id[1] = char('A' + i / 26);
        id[2] = char('A' + i % 26);
        v.push_back(file(id, 0, 0));
        r -= n;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Reading what is served.

struct seen {
    uint32_t pos;
    unsigned len;
    std::string id;
    uint32_t ext, datalen;
    unsigned char flags;
    bytes date;
};

std::string name(const std::string& id)
{
    return id == self ? "." : id == up ? ".." : id;
}

// Parses directory contents as a reader of the medium would, and checks
// on the way what every directory this system writes must hold: records
// within sectors, both halves equal, zeros after each identifier and
// wherever no record stands.
std::vector<seen> parse(const bytes& c, uint32_t S)
{
    std::vector<seen> v;
    for (uint32_t p = 0; p < c.size();) {
        const unsigned n = c[p];
        if (n == 0) {
            const uint32_t end = p + (S - p % S);
            for (uint32_t i = p; i < end && i < c.size(); ++i)
                if (c[i] != 0) {
                    ADD_FAILURE() << "byte " << i << " is not zero";
                    return v;
                }
            p = end;
            continue;
        }
        if (n < 34 || p % S + n > S || p + n > c.size()) {
            ADD_FAILURE() << "bad record at " << p << " length " << n;
            return v;
        }
        const unsigned char* r = &c[p];
        seen s{p, n, std::string(reinterpret_cast<const char*>(r + 33), r[32]), rd32le(r + 2),
               rd32le(r + 10), r[25], bytes(r + 18, r + 25)};
        EXPECT_EQ(s.ext, rd32be(r + 6)) << "at " << p;
        EXPECT_EQ(s.datalen, rd32be(r + 14)) << "at " << p;
        EXPECT_LE(33u + r[32], n);
        for (unsigned i = 33 + r[32]; i < n; ++i)
            EXPECT_EQ(0, r[i]) << "byte " << i << " of the record at " << p;
        v.push_back(s);
        p += n;
    }
    return v;
}

// "0:. 34:.. 68:A.TXT;1": where each record stands.
std::string listing(const std::vector<seen>& v)
{
    std::ostringstream o;
    for (const seen& s : v)
        o << (o.tellp() ? " " : "") << s.pos << ":" << name(s.id);
    return o.str();
}

const seen* findrec(const std::vector<seen>& v, const std::string& id)
{
    for (const seen& s : v)
        if (s.id == id)
            return &s;
    ADD_FAILURE() << "no record " << name(id);
    return nullptr;
}

// The root's location and size as the served primary descriptor gives
// them.
struct place {
    uint32_t lb, len;
};

place rootof(const openiso& img, uint32_t lbpersec)
{
    const bytes pvd = img.read(16 * lbpersec, 1);
    if (pvd.empty())
        return {0, 0};
    return {rd32le(&pvd[158]), rd32le(&pvd[166])};
}

bytes contents(const openiso& img, uint32_t lb, uint32_t len)
{
    return img.read(lb, len / img->lbsize());
}

// Every block of the image.
bytes everything(const openiso& img)
{
    return img.read(0, img->lbcnt());
}

// ---------------------------------------------------------------------------
// Sources.

// The fixture's image with nothing but the root, whose contents the test
// writes. The boot image follows the root; it is zeroed but for its last
// sector, so that a root longer than one sector can take its blocks, and
// that last sector shows where the blocks after the root went.
struct rootsrc {
    isofixture f;
    uint32_t S, L, lps, root, marker;

    explicit rootsrc(uint16_t s = 2048, uint16_t l = 2048) : S(s), L(l), lps(s / l)
    {
        f.geometry(s, l);
        f.p.bootsize = 8u * s;
        f.build();
        root = f.at.root;
        EXPECT_EQ(root + lps, f.at.boot);
        marker = f.at.boot + 7 * lps;
        memset(f.bootimage(), 0, 7u * s);
    }

    ent selfrec() const { return dirent(self, root, S); }
    ent uprec() const { return dirent(up, root, S); }

    // Writes es from 68, after the self and parent records, over size bytes
    // at the root's extent, and gives the root data length len.
    uint32_t setroot(const std::vector<ent>& es, uint32_t size, uint32_t len)
    {
        EXPECT_LE(size, 8 * S);
        memset(f.block(root), 0, size);
        std::vector<ent> all{selfrec(), uprec()};
        all.insert(all.end(), es.begin(), es.end());
        const uint32_t end = pack(f.block(root), S, 0, all);
        wr32both(len, f.pvd() + 156 + 10);
        return end;
    }

    // The marker sector's first block as the source holds it.
    bytes markerblock() const { return f.blocks(marker, 1); }
};

// A reader of a file's contents that counts its reads; its bytes are
// filebyte(7, offset). A read past its size fails.
class countsrc final : public datasrc {
public:
    explicit countsrc(int64_t n) : bytes_(n) {}
    int64_t size() override { return bytes_; }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        ++reads;
        if (bytes_ < 0 || offset + len > uint64_t(bytes_) || len > (1u << 24))
            return false;
        for (uint32_t i = 0; i < len; ++i)
            static_cast<unsigned char*>(buf)[i] = isofixture::filebyte(7, uint32_t(offset + i));
        return true;
    }
    int reads = 0;

private:
    int64_t bytes_;
};

memsrc nodata(bytes{});

// Root R.TXT;1 and directory A holding X and F.TXT;1. In the root: self
// at 0, parent at 34, A at 68, R.TXT;1 at 102 (LEN_DR 40, LEN_FI 7: the
// identifier fills the record), the end at 142.
isofixture tree()
{
    isofixture f;
    f.adddir("A").adddir("A/X").addfile("A/F.TXT;1", 3000).addfile("R.TXT;1", 100);
    f.build();
    return f;
}

// Loads the root of f's image as the image object does, with nothing else
// of the image around it: what it throws, or "none".
std::string load(isofixture& f, datasrc* src = nullptr)
{
    memsrc mem(f.img);
    datasrc* s = src ? src : &mem;
    geometry g = f.geo();
    store st(s, &g);
    rr::rrtree rrt(s, &st, &g, false);
    return thrown([&] { dir_impl d(nullptr, &rrt, s, &st, &g, f.pvd() + 156, nullptr); });
}

// ---------------------------------------------------------------------------
// Loading.

typedef std::function<void(isofixture&)> patch;

// Fills the fixture's root up to 1920 and puts there a last record of
// lendr bytes, against contents of 2048.
patch lastat1920(unsigned lendr)
{
    return [lendr](isofixture& f) {
        std::vector<ent> es = fillers(142, 1920, 'S');
        ent last = atpos(file("T", 0, 0), 1920);
        last.lendr = lendr;
        es.push_back(last);
        pack(f.block(f.at.root), 2048, 142, es);
    };
}

TEST(dirload, refusals)
{
    const uint32_t S = 2048;
    const struct {
        const char* what;
        patch change;
        const char* outcome;
    } cases[] = {
        {"the fixture as built", [](isofixture&) {}, "none"},
        {"root record with an extended attribute record",
         [](isofixture& f) { f.pvd()[156 + 1] = 1; }, "error_unsupfmt"},
        {"sub-directory record with an extended attribute record",
         [](isofixture& f) { f.record("", "A")[1] = 2; }, "error_unsupfmt"},
        {"file record with an extended attribute record",
         [](isofixture& f) { f.record("", "R.TXT;1")[1] = 2; }, "none"},
        {"root at V", [](isofixture& f) { wr32both(f.at.volspace, f.pvd() + 158); },
         "error_badfmt"},
        {"root past V", [](isofixture& f) { wr32both(f.at.volspace + 1, f.pvd() + 158); },
         "error_badfmt"},
        {"root at the last 32-bit block",
         [](isofixture& f) { wr32both(0xFFFFFFFFu, f.pvd() + 158); }, "error_badfmt"},
        {"root in the last block",
         [](isofixture& f) {
             memcpy(f.block(f.at.volspace - 1), f.block(f.at.root), 2048);
             wr32both(f.at.volspace - 1, f.pvd() + 158);
         },
         "none"},
        // The system area (sectors 0 to 15) is not the volume's: a directory
        // there would be served over the MBR once it grows.
        {"root in block 0",
         [](isofixture& f) {
             memcpy(f.block(0), f.block(f.at.root), 2048);
             wr32both(0, f.pvd() + 158);
         },
         "error_badfmt"},
        {"root in block 15",
         [](isofixture& f) {
             memcpy(f.block(15), f.block(f.at.root), 2048);
             wr32both(15, f.pvd() + 158);
         },
         "error_badfmt"},
        {"root of two blocks in the last block",
         [](isofixture& f) {
             memcpy(f.block(f.at.volspace - 1), f.block(f.at.root), 2048);
             wr32both(f.at.volspace - 1, f.pvd() + 158);
             wr32both(4096, f.pvd() + 166);
         },
         "error_badfmt"},
        {"root longer than 32 bits once rounded",
         [](isofixture& f) { wr32both(0xFFFFFFFFu, f.pvd() + 166); }, "error_badfmt"},
        // A directory holds at least its self and parent records; one of no
        // length would share its block with the directory it points at.
        {"sub-directory of length 0 at its parent's extent",
         [](isofixture& f) {
             wr32both(f.at.root, f.record("", "A") + 2);
             wr32both(0, f.record("", "A") + 10);
         },
         "error_badfmt"},
        {"root of length 0", [](isofixture& f) { wr32both(0, f.pvd() + 166); }, "error_badfmt"},
        {"sub-directory past V",
         [](isofixture& f) { wr32both(f.at.volspace, f.record("", "A") + 2); },
         "error_badfmt"},
        {"record length 1", [](isofixture& f) { f.block(f.at.root)[102] = 1; },
         "error_badfmt"},
        {"record length 17", [](isofixture& f) { f.block(f.at.root)[102] = 17; },
         "error_badfmt"},
        {"record length 33", [](isofixture& f) { f.block(f.at.root)[102] = 33; },
         "error_badfmt"},
        {"record length 0 ends the sector", [](isofixture& f) { f.block(f.at.root)[102] = 0; },
         "none"},
        // ECMA-119 9.1.10: every record has an identifier.
        {"file identifier of length 0", [](isofixture& f) { f.block(f.at.root)[102 + 32] = 0; },
         "error_badfmt"},
        {"sub-directory identifier of length 0",
         [](isofixture& f) { f.record("", "A")[32] = 0; }, "error_badfmt"},
        {"file identifier of length 1", [](isofixture& f) { f.block(f.at.root)[102 + 32] = 1; },
         "none"},
        {"identifier longer than its record",
         [](isofixture& f) { f.block(f.at.root)[102 + 32] = 8; }, "error_badfmt"},
        {"record running past the contents", lastat1920(200), "error_badfmt"},
        {"record running one byte past the contents", lastat1920(129), "error_badfmt"},
        {"record ending at the end of the contents", lastat1920(128), "none"},
        {"sub-directory pointing at the root",
         [](isofixture& f) { wr32both(f.at.root, f.record("", "A") + 2); },
         "error_badfmt"},
        {"sub-sub-directory pointing at the root",
         [](isofixture& f) { wr32both(f.at.root, f.record("A", "X") + 2); },
         "error_badfmt"},
        {"sub-sub-directory pointing at its parent",
         [](isofixture& f) { wr32both(f.extent("A"), f.record("A", "X") + 2); },
         "error_badfmt"},
        // A's extent, made two blocks long, takes X's block as well: X then
        // overlaps an ancestor without pointing at its start.
        {"sub-directory covering its own sub-directory",
         [](isofixture& f) {
             EXPECT_EQ(f.extent("A") + 1, f.extent("A/X"));
             wr32both(4096, f.record("", "A") + 10);
         },
         "error_badfmt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        isofixture f = tree();
        c.change(f);
        EXPECT_EQ(c.outcome, load(f));
        openiso img(f.img, S);
        EXPECT_EQ(std::string(c.outcome) == "none", img.get() != nullptr);
    }
}

TEST(dirload, failedread)
{
    const uint32_t L = 2048;
    for (const char* dir : {"", "A", "A/X"}) {
        SCOPED_TRACE(dir);
        isofixture f = tree();
        const uint64_t lb = f.extent(dir);
        failsrc src(f.img, lb * L + 100, lb * L + 101);
        EXPECT_EQ("error_io", load(f, &src));
    }
}

// What creating the whole image over f's bytes throws, or "none".
std::string create(isofixture& f)
{
    memsrc src(f.img);
    return thrown([&] { editableimg_impl img(&src, f.p.secsize); });
}

// A directory laid over blocks that a structure placed before it holds (a
// descriptor, the terminator, the boot catalog, a path table, a directory
// loaded before it) or over the system area is refused; the same
// directory copied to a free sector is the control. A path table over the
// terminator is refused by the store.
TEST(dirload, overotherstructures)
{
    typedef std::function<uint32_t(isofixture&)> target;
    const struct {
        const char* what;
        const char* dir;
        target at;
        const char* outcome;
    } cases[] = {
        {"a free copy of itself", "B",
         [](isofixture& f) {
             memcpy(f.block(f.at.spare), f.block(f.extent("B")), f.p.secsize);
             return f.at.spare;
         },
         "none"},
        {"a copy of itself in block 0", "B",
         [](isofixture& f) {
             memcpy(f.block(0), f.block(f.extent("B")), f.p.secsize);
             return 0u;
         },
         "error_badfmt"},
        {"a copy of itself in the system area's last sector", "A/X",
         [](isofixture& f) {
             const uint32_t lb = 15u * (f.p.secsize / f.p.lbsize);
             memcpy(f.block(lb), f.block(f.extent("A/X")), f.p.secsize);
             return lb;
         },
         "error_badfmt"},
        {"the primary descriptor", "B", [](isofixture& f) { return f.at.pvd; }, "error_badfmt"},
        {"the boot record", "A/X", [](isofixture& f) { return f.at.bootrec; }, "error_badfmt"},
        {"the enhanced descriptor", "B", [](isofixture& f) { return f.at.evd; }, "error_badfmt"},
        {"the terminator", "B", [](isofixture& f) { return f.at.term; }, "error_badfmt"},
        {"the terminator, one level down", "A/X", [](isofixture& f) { return f.at.term; },
         "error_badfmt"},
        {"the boot catalog", "B", [](isofixture& f) { return f.at.catalog; }, "error_badfmt"},
        {"the type L path table", "B", [](isofixture& f) { return f.at.lpath; }, "error_badfmt"},
        {"the type M path table", "B", [](isofixture& f) { return f.at.mpath; }, "error_badfmt"},
        {"a sibling loaded before it", "B", [](isofixture& f) { return f.extent("A"); },
         "error_badfmt"},
        {"a sibling's sub-directory", "B", [](isofixture& f) { return f.extent("A/X"); },
         "error_badfmt"},
    };
    for (const geom& g : geometries)
        for (const auto& c : cases) {
            SCOPED_TRACE(name(g) + " " + c.what);
            isofixture f;
            f.geometry(g.S, g.L).enhanced().adddir("A").adddir("A/X").adddir("B").build();
            const std::string dir = c.dir, slash = dir.substr(0, dir.rfind('/'));
            const std::string parent = dir.find('/') == std::string::npos ? "" : slash;
            const std::string id = dir.substr(dir.rfind('/') + 1);
            wr32both(c.at(f), f.record(parent, id) + 2);
            EXPECT_EQ(c.outcome, create(f));
        }
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g) + " type M table over the terminator");
        isofixture f;
        f.geometry(g.S, g.L).adddir("A").build();
        wr32be(f.at.term, f.pvd() + 148);
        EXPECT_EQ("error_internal", create(f));
    }
}

TEST(dirload, depthbound)
{
    // The root is at depth 0; 255 nested directories below it are loaded,
    // 256 are refused.
    const struct {
        int levels;
        const char* outcome;
    } cases[] = {{255, "none"}, {256, "error_badfmt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        isofixture f;
        std::string path = "D";
        for (int i = 0; i < c.levels; ++i, path += "/D")
            f.adddir(path);
        f.build();
        EXPECT_EQ(c.outcome, load(f));
    }
}

TEST(dirload, servedastheyarelaid)
{
    // A record with a system use area, records out of this system's order,
    // and junk after a zero length byte: each record is served where the
    // source has it, the system use area and the junk as zeros.
    rootsrc r;
    ent su = file("HELLO.C;1", r.marker, 10);
    su.lendr = 60;
    const uint32_t end = r.setroot({su, file("C.TXT;1", r.marker, 1), file("BB.TXT;1", r.marker, 2),
                                    file("A.TXT;1", r.marker, 3)},
                                   r.S, r.S);
    memset(r.f.block(r.root) + end + 1, 0xCC, r.S - end - 1);
    openiso img(r.f.img, r.S);
    ASSERT_TRUE(img.get());
    const bytes c = contents(img, r.root, r.S);
    const std::vector<seen> v = parse(c, r.S);
    EXPECT_EQ("0:. 34:.. 68:HELLO.C;1 128:C.TXT;1 168:BB.TXT;1 210:A.TXT;1", listing(v));
    ASSERT_EQ(6u, v.size());
    EXPECT_EQ(60u, v[2].len);
    EXPECT_EQ(3u, v[5].datalen);
    bytes expect = r.f.blocks(r.root, 1);
    memset(&expect[68 + 42], 0, 18);
    memset(&expect[end], 0, r.S - end);
    EXPECT_EQ(expect, c);
}

TEST(dirload, readinsteps)
{
    // A directory of six sectors, read a little at a time: records that
    // cross from one sector into the next (which this system never writes
    // but loads), empty sectors, and records at the start of later
    // sectors are all served where the source has them.
    for (const geom& g : {g2k, g512}) {
        SCOPED_TRACE(name(g));
        rootsrc r(g.S, g.L);
        const uint32_t S = g.S;
        auto at = [&r](const std::string& id, uint32_t p) {
            ent e = file(id, r.marker, p);
            e.at = int(p);
            return e;
        };
        std::vector<ent> es = fillers(68, S - 20, 'A');
        es.push_back(at("B;1", S - 20)); // crosses into sector 1, ends at S + 16
        for (const ent& e : fillers(S + 16, 2 * S - 18, 'C'))
            es.push_back(e);
        es.push_back(at("D;1", 2 * S - 18)); // crosses into sector 2; sector 3 is empty
        es.push_back(at("E;1", 4 * S));
        es.push_back(file("F;1", r.marker, 6));
        es.push_back(at("G;1", 5 * S));
        r.setroot(es, 6 * S, 6 * S);
        wr32both(6 * S, r.f.block(r.root) + 10);      // the self record's length
        wr32both(6 * S, r.f.block(r.root) + 34 + 10); // and the parent's
        openiso img(r.f.img, g.S);
        ASSERT_TRUE(img.get());
        EXPECT_EQ(r.f.blocks(r.root, 6 * r.lps), contents(img, r.root, 6 * S));
    }
}

TEST(dirload, longestdirectory)
{
    // A sub-directory of the longest length a record can claim (4 GiB less
    // one sector) of zero sectors after the image, read to its last sector
    // in steps that never pass its end. The reader holds no such bytes and
    // refuses any read longer than 1 MiB.
    struct zerotail final : datasrc {
        const bytes& img;
        uint64_t total;
        uint64_t last = 0; // the end of the furthest read
        zerotail(const bytes& i, uint64_t n) : img(i), total(n) {}
        int64_t size() override { return int64_t(total); }
        bool read(uint64_t off, void* buf, uint32_t len) override
        {
            if (len > (1u << 20) || off + len > total)
                return false;
            last = std::max(last, off + len);
            unsigned char* out = static_cast<unsigned char*>(buf);
            const uint64_t have = off < img.size() ? std::min<uint64_t>(len, img.size() - off) : 0;
            memcpy(out, img.data() + off, size_t(have));
            memset(out + have, 0, size_t(len - have));
            return true;
        }
    };
    isofixture f;
    f.adddir("A").build();
    const uint32_t S = 2048, len = 0u - S, V = f.at.volspace + len / S;
    wr32both(f.at.volspace, f.record("", "A") + 2);
    wr32both(len, f.record("", "A") + 10);
    wr32both(V, f.pvd() + 80);
    zerotail src(f.img, uint64_t(V) * S);
    EXPECT_EQ("none", thrown([&] { editableimg_impl img(&src, S); }));
    EXPECT_EQ(src.total, src.last) << "the directory was not read to its end";
}

TEST(dirload, sameidentifiertwice)
{
    // The sections of a multi-extent file share one identifier; both are
    // kept, in the source's order, also when a layout moves them.
    rootsrc r;
    ent a = file("DUP.TXT;1", 41, 1), b = file("DUP.TXT;1 ", 40, 2);
    a.flags = b.flags = 0x80;
    r.setroot({a, b, file("E.TXT;1", 42, 3)}, r.S, r.S);
    openiso img(r.f.img, r.S);
    ASSERT_TRUE(img.get());
    std::vector<seen> v = parse(contents(img, r.root, r.S), r.S);
    EXPECT_EQ("0:. 34:.. 68:DUP.TXT;1 110:DUP.TXT;1  154:E.TXT;1", listing(v));

    ASSERT_TRUE(img->root()->addfile("B.TXT;1", when, &nodata));
    v = parse(contents(img, r.root, r.S), r.S);
    EXPECT_EQ("0:. 34:.. 68:B.TXT;1 108:DUP.TXT;1 150:DUP.TXT;1  194:E.TXT;1", listing(v));
    ASSERT_EQ(6u, v.size());
    EXPECT_EQ(41u, v[3].ext);
    EXPECT_EQ(1u, v[3].datalen);
    EXPECT_EQ(40u, v[4].ext);
    EXPECT_EQ(2u, v[4].datalen);
    EXPECT_EQ(0x80, v[4].flags);

    // The host may not add a third.
    EXPECT_FALSE(img->root()->addfile("DUP.TXT;1", when, &nodata));
}

TEST(dirload, outoforderthenadded)
{
    // The first addition lays the whole directory out from its first
    // record, so that the new record overlaps none of the old ones.
    rootsrc r;
    r.setroot({file("C.TXT;1", 30, 1), file("BB.TXT;1", 31, 2), file("A.TXT;1", 32, 3)}, r.S,
              r.S);
    openiso img(r.f.img, r.S);
    ASSERT_TRUE(img.get());
    ASSERT_TRUE(img->root()->addfile("D.TXT;1", when, &nodata));
    std::vector<seen> v = parse(contents(img, r.root, r.S), r.S);
    EXPECT_EQ("0:. 34:.. 68:A.TXT;1 108:BB.TXT;1 150:C.TXT;1 190:D.TXT;1", listing(v));
    ASSERT_EQ(6u, v.size());
    EXPECT_EQ(32u, v[2].ext);
    EXPECT_EQ(30u, v[4].ext);

    // From then on additions move only what follows them.
    ASSERT_TRUE(img->root()->addfile("B.TXT;1", when, &nodata));
    v = parse(contents(img, r.root, r.S), r.S);
    EXPECT_EQ("0:. 34:.. 68:A.TXT;1 108:B.TXT;1 148:BB.TXT;1 190:C.TXT;1 230:D.TXT;1",
              listing(v));
}

// A reader of two versions of one image: the reads that touch bytes
// [from, to) see the first version until one of them has, every later
// read the second.
class secondsrc final : public datasrc {
public:
    secondsrc(bytes a, bytes b, uint64_t f, uint64_t t)
        : first(std::move(a)), second(std::move(b)), from(f), to(t)
    {
    }
    int64_t size() override { return int64_t(first.size()); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        const bytes& d = again ? second : first;
        if (off < to && from < off + len)
            again = true;
        if (off > d.size() || d.size() - off < len)
            return false;
        memcpy(buf, d.data() + off, len);
        return true;
    }

private:
    bytes first, second;
    uint64_t from, to;
    bool again = false;
};

TEST(dirload, readsdifferentlythesecondtime)
{
    // Loading reads a directory twice, to count its records and then to
    // load them. A reader whose root holds other records the second time
    // (more, with more identifier bytes, or fewer) has the root served as
    // it was loaded, the second time, before and after an addition.
    const uint32_t m = rootsrc().marker;
    const std::vector<ent> one{file("A.TXT;1", m, 1)};
    const std::vector<ent> four{file("A.TXT;1", m, 1), file("BBBBBBBB.TXT;1", m, 2),
                                file("C.TXT;1", m, 3), file("D.TXT;1", m, 4)};
    const struct {
        const char* what;
        const std::vector<ent>& counted;
        const std::vector<ent>& loaded;
    } cases[] = {{"more", one, four}, {"fewer", four, one}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rootsrc a, b;
        a.setroot(c.counted, a.S, a.S);
        b.setroot(c.loaded, b.S, b.S);
        const uint64_t root = uint64_t(a.root) * a.L;
        secondsrc src(a.f.img, b.f.img, root, root + a.S);
        setmemfuns([](uint32_t n) { return malloc(n); }, free);
        editableimg* img = create_editableiso(&src, a.S);
        ASSERT_TRUE(img);
        bytes served(a.S);
        ASSERT_TRUE(img->getlbs(a.root, a.lps, served.data()));
        EXPECT_EQ(b.f.blocks(b.root, b.lps), served);
        ASSERT_TRUE(img->root()->addfile("E.TXT;1", when, &nodata));
        ASSERT_TRUE(img->getlbs(a.root, a.lps, served.data()));
        const std::vector<seen> v = parse(served, a.S);
        ASSERT_EQ(c.loaded.size() + 3, v.size());
        EXPECT_EQ("E.TXT;1", v.back().id);
        EXPECT_EQ(c.loaded.back().id, v[v.size() - 2].id);
        img->release();
    }
}

TEST(dirload, datalengthroundedtosectors)
{
    const struct {
        uint16_t S, L;
        uint32_t datalen, blocks;
    } cases[] = {
        {2048, 2048, 1, 1},    {2048, 2048, 2048, 1}, {2048, 2048, 2049, 2},
        {2048, 2048, 2100, 2}, {4096, 2048, 2048, 2}, {4096, 2048, 4097, 4},
        {2048, 512, 600, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.S) + "/" + std::to_string(c.L) + " " +
                     std::to_string(c.datalen));
        rootsrc r(c.S, c.L);
        const uint32_t last = (c.blocks * c.L - 1) / c.S * c.S; // the last sector's start
        r.setroot({atpos(file("Z.TXT;1", 9, 9), int(std::max<uint32_t>(last, 68)))}, 8 * c.S,
                  c.datalen);
        openiso img(r.f.img, c.S);
        ASSERT_TRUE(img.get());
        EXPECT_EQ(c.blocks * c.L, rootof(img, r.lps).len);
        const std::vector<seen> v = parse(contents(img, r.root, c.blocks * c.L), c.S);
        ASSERT_EQ(3u, v.size());
        EXPECT_EQ(c.blocks * c.L, v[0].datalen);
        EXPECT_EQ(c.blocks * c.L, v[1].datalen);
        EXPECT_EQ("Z.TXT;1", v[2].id);
        // The root covers its sectors in place: what follows has not moved.
        EXPECT_EQ(r.markerblock(), img.read(r.marker, 1));
    }
}

TEST(dirload, rootparentdescribestheroot)
{
    // The source's parent record of the root claims another length; the
    // one served is the root's own, and follows it when the root grows.
    rootsrc r;
    ent u = r.uprec();
    u.len = 999;
    memset(r.f.block(r.root), 0, r.S);
    const uint32_t end = pack(r.f.block(r.root), r.S, 0, {r.selfrec(), u});
    EXPECT_EQ(68u, end);
    openiso img(r.f.img, r.S);
    ASSERT_TRUE(img.get());
    std::vector<seen> v = parse(contents(img, r.root, r.S), r.S);
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(r.root, v[1].ext);
    EXPECT_EQ(2048u, v[1].datalen);

    for (const ent& e : fillers(68, 2048 + 68, 'F'))
        ASSERT_TRUE(img->root()->addfile(e.id.c_str(), when, &nodata));
    EXPECT_EQ(4096u, rootof(img, r.lps).len);
    v = parse(contents(img, r.root, 4096), r.S);
    ASSERT_LE(2u, v.size());
    EXPECT_EQ(r.root, v[0].ext);
    EXPECT_EQ(4096u, v[0].datalen);
    EXPECT_EQ(r.root, v[1].ext);
    EXPECT_EQ(4096u, v[1].datalen);
}

// ---------------------------------------------------------------------------
// Layout.

TEST(dirlayout, newdirectory)
{
    const struct {
        uint16_t S, L;
    } cases[] = {{2048, 2048}, {4096, 2048}, {2048, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.S) + "/" + std::to_string(c.L));
        isofixture f = tree();
        f.geometry(c.S, c.L).build();
        openiso img(f.img, c.S);
        ASSERT_TRUE(img.get());
        const uint32_t lps = c.S / c.L, before = img->lbcnt();
        editableimg::dir* d = img->root()->adddir("NEW", when);
        ASSERT_TRUE(d);
        const place root = rootof(img, lps);
        const std::vector<seen> inroot = parse(contents(img, root.lb, root.len), c.S);
        const seen* r = findrec(inroot, "NEW");
        ASSERT_TRUE(r);
        EXPECT_EQ(0x02, r->flags);
        EXPECT_EQ(c.S, r->datalen);
        EXPECT_EQ(bytes(whenbytes, whenbytes + 7), r->date);
        // The root keeps its one sector; the new directory is the last
        // sector of the image.
        EXPECT_EQ(c.S, root.len);
        EXPECT_EQ(before, r->ext);
        EXPECT_EQ(r->ext + lps, img->lbcnt());

        const bytes b = img.read(r->ext, lps);
        const std::vector<seen> v = parse(b, c.S);
        EXPECT_EQ("0:. 34:..", listing(v));
        ASSERT_EQ(2u, v.size());
        EXPECT_EQ(r->ext, v[0].ext);
        EXPECT_EQ(c.S, v[0].datalen);
        EXPECT_EQ(root.lb, v[1].ext);
        EXPECT_EQ(root.len, v[1].datalen);
        for (const seen& s : v) {
            EXPECT_EQ(34u, s.len);
            EXPECT_EQ(0x02, s.flags);
            EXPECT_EQ(bytes(whenbytes, whenbytes + 7), s.date);
        }
        EXPECT_EQ(bytes(c.S - 68, 0), bytes(b.begin() + 68, b.end()));

        // Its own additions go into its one sector.
        ASSERT_TRUE(d->addfile("IN.TXT;1", when, &nodata));
        EXPECT_EQ("0:. 34:.. 68:IN.TXT;1", listing(parse(img.read(r->ext, lps), c.S)));
    }
}

TEST(dirlayout, recordatsectorend)
{
    // Source records end at fill; the host adds a file whose identifier
    // sorts last, with a record of len bytes and one block of contents.
    const struct {
        uint16_t S, L;
        uint32_t fill;
        unsigned len;
        uint32_t pos, blocks;
    } cases[] = {
        {2048, 2048, 2030, 40, 2048, 2}, // would cross the sector end
        {2048, 2048, 2014, 34, 2014, 1}, // ends exactly at it
        {2048, 2048, 2008, 40, 2008, 1},
        {2048, 2048, 1500, 40, 1500, 1},
        {4096, 2048, 2030, 40, 2030, 2}, // crosses a block end, not a sector end
        {4096, 2048, 4078, 40, 4096, 4}, // a directory grows by whole sectors
        {2048, 512, 2030, 40, 2048, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.S) + "/" + std::to_string(c.L) + " at " +
                     std::to_string(c.fill));
        rootsrc r(c.S, c.L);
        r.setroot(fillers(68, c.fill, 'F'), c.S, c.S);
        openiso img(r.f.img, c.S);
        ASSERT_TRUE(img.get());
        const uint32_t old = c.S / c.L, before = img->lbcnt();
        const int32_t delta = int32_t(c.blocks) - int32_t(old);
        const std::string id = std::string(c.len - 33, 'Z');
        countsrc data(c.L);
        editableimg::file* nf = img->root()->addfile(id.c_str(), when, &data);
        ASSERT_TRUE(nf);

        // The file's one block fills a sector.
        EXPECT_EQ(before + r.lps + uint32_t(delta), img->lbcnt());
        EXPECT_EQ(c.blocks * c.L, rootof(img, r.lps).len);
        const std::vector<seen> v = parse(contents(img, r.root, c.blocks * c.L), c.S);
        ASSERT_LE(3u, v.size());
        const seen& last = v.back();
        EXPECT_EQ(id, last.id);
        EXPECT_EQ(c.pos, last.pos);
        EXPECT_EQ(c.len, last.len);
        EXPECT_EQ(c.fill, v[v.size() - 2].pos + v[v.size() - 2].len);
        EXPECT_EQ(c.blocks * c.L, v[0].datalen);
        // Everything after the root moved by the root's growth, the new
        // file included.
        EXPECT_EQ(r.markerblock(), img.read(r.marker + uint32_t(delta), 1));
        EXPECT_EQ(before + uint32_t(delta), nf->firstlb());
        EXPECT_EQ(nf->firstlb(), last.ext);
        EXPECT_EQ(c.L, last.datalen);
        const bytes b = img.read(nf->firstlb(), 1);
        ASSERT_EQ(c.L, b.size());
        EXPECT_EQ(isofixture::filebyte(7, c.L - 1), b.back());
    }
}

// Checks every directory below the one at lb (len bytes) as served: each
// starts at a sector boundary and has a length that is a multiple of S;
// so does every file's extent. Counts the directories seen.
void checkaligned(const openiso& img, uint32_t S, uint32_t lb, uint32_t len, unsigned* dirs)
{
    const uint32_t lps = S / img->lbsize();
    EXPECT_EQ(0u, lb % lps) << "directory at block " << lb;
    EXPECT_EQ(0u, len % S) << "directory at block " << lb << " of " << len << " bytes";
    ++*dirs;
    for (const seen& s : parse(contents(img, lb, len), S)) {
        if (s.id == self || s.id == up)
            continue;
        if (s.flags & 0x02)
            checkaligned(img, S, s.ext, s.datalen, dirs);
        else
            EXPECT_EQ(0u, s.ext % lps) << s.id << " at block " << s.ext;
    }
}

TEST(dirlayout, sectoralignment)
{
    // With S > L, directories that grow, new directories, files of odd
    // block counts and path tables that grow all keep everything after them
    // on sector boundaries: the catalog after the directories stays at one
    // and the image reads whole. A volume space that is not a multiple of
    // S/L blocks is followed by zeros up to the first appended sector.
    for (const geom& g : {g4k, g512})
        for (bool oddV : {false, true}) {
            SCOPED_TRACE(name(g) + (oddV ? " odd V" : ""));
            const uint32_t S = g.S, L = g.L, lps = S / L;
            isofixture f;
            f.geometry(S, L);
            f.p.catalogafter = true;
            f.adddir("A").adddir("A/X").adddir("B").addfile("A/F.TXT;1", 3000).build();
            ASSERT_LT(f.extent("B"), f.at.catalog);
            if (oddV) {
                f.img.resize(f.img.size() + L);
                both32(f.pvd() + 80, f.at.volspace + 1);
            }
            openiso img(f.img, S | EDITABLEISO_EXTENDED); // for lookupdir
            ASSERT_TRUE(img.get());
            memsrc one(bytes(L + 1, 0x11));
            editableimgex::exdir* a =
                static_cast<editableimgex*>(img.get())->exroot()->lookupdir("A");
            ASSERT_TRUE(a);
            editableimg::dir* d = img->root();
            // New directories three deep, each with a file; many entries in
            // the root and in A, so that both grow past a sector and the
            // path tables past a block.
            for (int depth = 0; depth < 3; ++depth) {
                d = d->adddir(("N" + std::to_string(depth)).c_str(), when);
                ASSERT_TRUE(d);
                ASSERT_TRUE(d->addfile("ONE.TXT;1", when, &one));
            }
            for (int i = 0; i < 80; ++i) {
                char id[40];
                snprintf(id, sizeof id, "DIRECTORY_WITH_A_LONG_NAME_%03d", i);
                ASSERT_TRUE(img->root()->adddir(id, when));
                snprintf(id, sizeof id, "FILE_WITH_A_LONG_NAME_%03d.TXT;1", i);
                ASSERT_TRUE(a->addfile(id, when, i % 2 ? &one : &nodata));
            }
            const bytes pvd = img.read(16 * lps, 1), br = img.read(17 * lps, 1);
            ASSERT_FALSE(pvd.empty());
            ASSERT_FALSE(br.empty());
            EXPECT_GT(rd32le(&pvd[132]), L) << "the path tables did not grow past a block";
            EXPECT_EQ(0u, rd32le(&pvd[140]) % lps);
            EXPECT_EQ(0u, rd32be(&pvd[148]) % lps);
            unsigned dirs = 0;
            const place root = rootof(img, lps);
            EXPECT_GT(root.len, S) << "the root did not grow";
            checkaligned(img, S, root.lb, root.len, &dirs);
            EXPECT_EQ(4u + 3u + 80u, dirs);
            // The catalog sector the boot record names holds the catalog.
            const bytes cat = img.read(rd32le(&br[71]) * lps, 1);
            ASSERT_FALSE(cat.empty());
            EXPECT_EQ(f.blocks(f.at.catalog, 1)[0], cat[0]);
            EXPECT_EQ(0x55, cat[30]);
            EXPECT_EQ(0xAA, cat[31]);
            EXPECT_EQ(0u, img->lbcnt() % lps);
            EXPECT_FALSE(everything(img).empty()) << "the image does not read whole";
        }
}

TEST(dirlayout, stopsatfirstunmovedrecord)
{
    // Three sectors: records to 2014, M at the start of the second, the
    // third empty. A 34-byte record inserted early shifts the first sector's
    // records up to 2048 exactly, where M stands: the layout stops, and the
    // directory keeps its three blocks. Only a layout past M shrinks it.
    rootsrc r;
    std::vector<ent> es{file("B.TXT;1", 1, 1)};
    for (const ent& e : fillers(108, 2014, 'F'))
        es.push_back(e);
    es.push_back(atpos(file("M.TXT;1", 2, 2), 2048));
    r.setroot(es, 3 * r.S, 3 * r.S);
    openiso img(r.f.img, r.S);
    ASSERT_TRUE(img.get());
    const uint32_t before = img->lbcnt();
    std::vector<seen> v0 = parse(contents(img, r.root, 3 * r.S), r.S);

    ASSERT_TRUE(img->root()->addfile("A", when, &nodata));
    std::vector<seen> v = parse(contents(img, r.root, 3 * r.S), r.S);
    ASSERT_EQ(v0.size() + 1, v.size());
    EXPECT_EQ("A", v[2].id);
    EXPECT_EQ(68u, v[2].pos);
    for (size_t i = 2; i < v0.size(); ++i) {
        EXPECT_EQ(v0[i].id, v[i + 1].id);
        EXPECT_EQ(v0[i].pos + (v0[i].id == "M.TXT;1" ? 0 : 34), v[i + 1].pos) << v0[i].id;
    }
    EXPECT_EQ(3u * r.S, rootof(img, r.lps).len);
    EXPECT_EQ(3u * r.S, v[0].datalen);
    EXPECT_EQ(before, img->lbcnt());
    EXPECT_EQ(r.markerblock(), img.read(r.marker, 1));

    ASSERT_TRUE(img->root()->addfile("Z.TXT;1", when, &nodata));
    v = parse(contents(img, r.root, 2 * r.S), r.S);
    EXPECT_EQ(2048u + 40, v.back().pos);
    EXPECT_EQ(2u * r.S, rootof(img, r.lps).len);
    EXPECT_EQ(2u * r.S, v[0].datalen);
    EXPECT_EQ(before - 1, img->lbcnt());
    EXPECT_EQ(r.markerblock(), img.read(r.marker - 1, 1));
}

TEST(dirlayout, oversizedsourceshrinks)
{
    // A source root of four sectors with records in the first only: served
    // whole until a layout passes its last record.
    rootsrc r;
    r.setroot({file("A.TXT;1", 1, 1), file("C.TXT;1", 2, 2)}, 4 * r.S, 4 * r.S);
    openiso img(r.f.img, r.S);
    ASSERT_TRUE(img.get());
    const uint32_t before = img->lbcnt();
    EXPECT_EQ(4u * r.S, rootof(img, r.lps).len);
    EXPECT_EQ(bytes(3 * r.S, 0), img.read(r.root + 1, 3));

    ASSERT_TRUE(img->root()->addfile("B.TXT;1", when, &nodata));
    EXPECT_EQ(1u * r.S, rootof(img, r.lps).len);
    EXPECT_EQ(before - 3, img->lbcnt());
    EXPECT_EQ(r.markerblock(), img.read(r.marker - 3, 1));
    const std::vector<seen> v = parse(contents(img, r.root, r.S), r.S);
    EXPECT_EQ("0:. 34:.. 68:A.TXT;1 108:B.TXT;1 148:C.TXT;1", listing(v));
    EXPECT_EQ(r.S, v[0].datalen);
}

// ---------------------------------------------------------------------------
// Serving blocks.

TEST(dirblocks, anyrangeasthewhole)
{
    // Every run of blocks is the matching slice of the whole directory,
    // records cut at block ends included (S > L), and bytes no record
    // covers are zero.
    const struct {
        uint16_t S, L;
    } cases[] = {{2048, 2048}, {2048, 512}, {4096, 2048}, {8192, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.S) + "/" + std::to_string(c.L));
        rootsrc r(c.S, c.L);
        std::vector<ent> es = fillers(68, c.S - 36, 'F');
        es.push_back(atpos(file("P.TXT;1", 5, 5), int(c.S)));
        es.push_back(atpos(file("Q.TXT;1", 6, 6), int(2 * c.S)));
        r.setroot(es, 3 * c.S, 3 * c.S);
        // Junk after the zero that ends each of the first two sectors.
        memset(r.f.block(r.root) + c.S - 35, 0xCC, 35);
        memset(r.f.block(r.root) + c.S + 41, 0xCC, c.S - 41);
        openiso img(r.f.img, c.S);
        ASSERT_TRUE(img.get());
        const uint32_t n = 3 * c.S / c.L;
        const bytes whole = img.read(r.root, n);
        const std::vector<seen> v = parse(whole, c.S);
        ASSERT_LE(4u, v.size());
        EXPECT_EQ(c.S - 36, v[v.size() - 3].pos + v[v.size() - 3].len);
        EXPECT_EQ(c.S, v[v.size() - 2].pos);
        EXPECT_EQ(2u * c.S, v.back().pos);
        for (uint32_t first = 0; first < n; ++first)
            for (uint32_t count = 1; first + count <= n; ++count) {
                const bytes part = img.read(r.root + first, count);
                ASSERT_EQ(bytes(whole.begin() + first * c.L,
                                whole.begin() + (first + count) * c.L),
                          part)
                    << first << "+" << count;
            }
    }
}

TEST(dirblocks, countzerowritesnothing)
{
    isofixture f = tree();
    memsrc src(f.img);
    geometry g = f.geo();
    store st(&src, &g);
    rr::rrtree rrt(&src, &st, &g, false);
    dir_impl d(nullptr, &rrt, &src, &st, &g, f.pvd() + 156, nullptr);
    bytes buf(2048, 0xEE);
    lbseq* s = (lbseq*)&d; // the store's view of the directory
    s->getlbs(0, 0, buf.data());
    EXPECT_EQ(bytes(2048, 0xEE), buf);
    s->getlbs(0, 1, buf.data());
    EXPECT_EQ("0:. 34:.. 68:A 102:R.TXT;1", listing(parse(buf, 2048)));

    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    EXPECT_EQ(1, img->getlbs(f.at.root, 0, buf.data()));
    EXPECT_EQ(1, img->getlbs(img->lbcnt() - 1, 0, buf.data()));
    buf.assign(2048, 0xEE);
    EXPECT_EQ(1, img->getlbs(f.at.root, 0, buf.data()));
    EXPECT_EQ(bytes(2048, 0xEE), buf);
}

// ---------------------------------------------------------------------------
// Adding.

TEST(diradd, sortedbyidentifier)
{
    isofixture f = tree();
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    editableimg::dir* root = img->root();
    // Each addition lands in identifier order among the rest.
    for (const char* id : {"ZZ", "B", "r.txt;1", "R.TXT", "A.TXT;1", "AA"})
        ASSERT_TRUE(root->addfile(id, when, &nodata)) << id;
    ASSERT_TRUE(root->adddir("Q", when));
    const place p = rootof(img, 1);
    EXPECT_EQ("0:. 34:.. 68:A 102:A.TXT;1 142:AA 178:B 212:Q 246:R.TXT 284:R.TXT;1 324:ZZ "
              "360:r.txt;1",
              listing(parse(contents(img, p.lb, p.len), 2048)));
}

TEST(diradd, addedrecords)
{
    isofixture f = tree();
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    const uint32_t before = img->lbcnt();
    countsrc data(5000);
    editableimg::file* nf = img->root()->addfile("NEW.TXT;1", when, &data);
    ASSERT_TRUE(nf);
    EXPECT_EQ(before, nf->firstlb());
    EXPECT_EQ(before + 3, img->lbcnt());
    editableimg::dir* nd = img->root()->adddir("NEWDIR", when);
    ASSERT_TRUE(nd);

    const place p = rootof(img, 1);
    const std::vector<seen> v = parse(contents(img, p.lb, p.len), 2048);
    const seen* fr = findrec(v, "NEW.TXT;1");
    const seen* dr = findrec(v, "NEWDIR");
    ASSERT_TRUE(fr && dr);
    EXPECT_EQ(nf->firstlb(), fr->ext);
    EXPECT_EQ(5000u, fr->datalen);
    EXPECT_EQ(0x00, fr->flags);
    EXPECT_EQ(bytes(whenbytes, whenbytes + 7), fr->date);
    EXPECT_EQ(2048u, dr->datalen);
    EXPECT_EQ(0x02, dr->flags);
    // The extent is where the new directory's own blocks are served.
    const std::vector<seen> inner = parse(img.read(dr->ext, 1), 2048);
    ASSERT_EQ(2u, inner.size());
    EXPECT_EQ(dr->ext, inner[0].ext);
    EXPECT_EQ(p.lb, inner[1].ext);

    // The file's blocks are its reader's bytes, the tail zero.
    const bytes b = img.read(nf->firstlb(), 3);
    ASSERT_EQ(3u * 2048, b.size());
    EXPECT_EQ(isofixture::filebyte(7, 0), b[0]);
    EXPECT_EQ(isofixture::filebyte(7, 4999), b[4999]);
    EXPECT_EQ(bytes(3 * 2048 - 5000, 0), bytes(b.begin() + 5000, b.end()));
}

// A reader whose size changes from one call to the next.
class driftsrc final : public datasrc {
public:
    int64_t size() override
    {
        const int64_t s = sizes[std::min(calls, sizes.size() - 1)];
        ++calls;
        return s;
    }
    bool read(uint64_t, void* buf, uint32_t len) override
    {
        memset(buf, 0x5A, len);
        return true;
    }
    std::vector<int64_t> sizes{5000, 7000, 9000};
    size_t calls = 0;
};

TEST(diradd, readerwhosesizedriftsisrefused)
{
    // The size checked and the size the file's blocks are counted from must
    // be one: a reader that changes its answer between the two is refused,
    // and the image stays as it was.
    isofixture f = tree();
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    const bytes before = everything(img);
    driftsrc src;
    EXPECT_FALSE(img->root()->addfile("DRIFT;1", when, &src));
    EXPECT_EQ(before, everything(img));
    driftsrc steady;
    steady.sizes = {5000};
    ASSERT_TRUE(img->root()->addfile("DRIFT;1", when, &steady));
    const place p = rootof(img, 1);
    const std::vector<seen> v = parse(contents(img, p.lb, p.len), 2048);
    const seen* r = findrec(v, "DRIFT;1");
    ASSERT_TRUE(r);
    EXPECT_EQ(5000u, r->datalen);
}

TEST(diradd, duplicates)
{
    const struct {
        const char* first;
        bool firstdir;
        const char* second;
        bool seconddir;
        bool accepted;
    } cases[] = {
        {"X.TXT;1", false, "X.TXT;1", false, false},
        {"X.TXT;1", false, "X.TXT;1 ", false, false},
        {"X.TXT;1  ", false, "X.TXT;1", false, false},
        {"X", true, "X", true, false},
        {"X", true, "X   ", true, false},
        {"X", false, "X", true, false},
        {"X", true, "X", false, false},
        {"X", false, "x", false, true},
        {"X.TXT;1", false, "X.TXT;2", false, true},
        {"X", true, "X.", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "|" + c.second);
        isofixture f = tree();
        openiso img(f.img, 2048);
        ASSERT_TRUE(img.get());
        editableimg::dir* root = img->root();
        auto add = [root](const char* id, bool dir) {
            return dir ? static_cast<void*>(root->adddir(id, when))
                       : static_cast<void*>(root->addfile(id, when, &nodata));
        };
        ASSERT_TRUE(add(c.first, c.firstdir));
        const bytes before = everything(img);
        EXPECT_EQ(c.accepted, add(c.second, c.seconddir) != nullptr);
        if (!c.accepted) {
            EXPECT_EQ(before, everything(img));
        }
    }
}

// A source's existing identifiers are duplicates as well.
TEST(diradd, duplicatesofsourcerecords)
{
    isofixture f = tree();
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    const bytes before = everything(img);
    EXPECT_FALSE(img->root()->addfile("A", when, &nodata));
    EXPECT_FALSE(img->root()->adddir("R.TXT;1", when));
    EXPECT_FALSE(img->root()->adddir("A ", when));
    EXPECT_EQ(before, everything(img));
}

TEST(diradd, refusedchangesnothing)
{
    // A refused addition returns null and leaves every block as it was;
    // its reader is never read, then or later.
    const std::string longid(222, 'L'), maxid(221, 'M');
    const struct {
        const char* what;
        bool dir;
        std::string id;
        const char* date;
        int64_t size;
        bool accepted;
    } cases[] = {
        {"file", false, "NEW.TXT;1", when, 100, true},
        {"file with a date that does not parse", false, "NEW.TXT;1", "2024-13-01T00:00:00Z", 100,
         false},
        {"file with an empty date", false, "NEW.TXT;1", "", 100, false},
        {"file with an identifier of 222 bytes", false, longid, when, 100, false},
        {"file with an identifier of 221 bytes", false, maxid, when, 100, true},
        {"file with an empty identifier", false, "", when, 100, false},
        {"file of 2^32 - 1 bytes", false, "BIG", when, 0xFFFFFFFFll, true},
        {"file of 2^32 bytes", false, "BIG", when, 0x100000000ll, false},
        {"file of negative size", false, "NEG", when, -1, false},
        {"file of most negative size", false, "NEG", when, INT64_MIN, false},
        {"file of unknown size", false, "UNKNOWN", when, INT64_MAX, false},
        {"existing file", false, "R.TXT;1", when, 100, false},
        {"directory", true, "NEWDIR", when, 0, true},
        {"directory with a date that does not parse", true, "NEWDIR", "2024-03-01 12:00:00", 0,
         false},
        {"directory with an identifier of 222 bytes", true, longid, when, 0, false},
        {"directory with an empty identifier", true, "", when, 0, false},
        {"existing directory", true, "A", when, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        isofixture f = tree();
        openiso img(f.img, 2048);
        ASSERT_TRUE(img.get());
        const uint32_t n = img->lbcnt();
        const bytes before = everything(img);
        countsrc data(c.size);
        const bool added = c.dir ? img->root()->adddir(c.id.c_str(), c.date) != nullptr
                                 : img->root()->addfile(c.id.c_str(), c.date, &data) != nullptr;
        EXPECT_EQ(c.accepted, added);
        if (c.accepted) {
            EXPECT_LT(n, img->lbcnt());
            continue;
        }
        ASSERT_EQ(n, img->lbcnt());
        EXPECT_EQ(before, everything(img));
        EXPECT_EQ(0, data.reads);
        // The next addition goes where the refused one would have.
        editableimg::file* next = img->root()->addfile("NEXT;1", when, &nodata);
        ASSERT_TRUE(next);
        EXPECT_EQ(n, next->firstlb());
    }
}

// Adds a chain of n directories D/D/... below the root; the deepest, or
// null when one was refused.
editableimg::dir* chain(openiso& img, unsigned n)
{
    editableimg::dir* d = img->root();
    for (unsigned i = 0; d && i < n; ++i)
        d = d->adddir("D", when);
    return d;
}

TEST(diradd, depthbound)
{
    // As for loading: 255 levels below the root are made, the 256th is
    // refused and changes nothing.
    isofixture f = tree();
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    editableimg::dir* d = chain(img, 255);
    ASSERT_TRUE(d);
    const bytes before = everything(img);
    EXPECT_FALSE(d->adddir("D", when));
    EXPECT_EQ(before, everything(img));
    EXPECT_TRUE(d->addfile("F;1", when, &nodata)); // files still go there
}

// Releases the image on a thread whose stack is the smallest the system
// allows; true when the thread ended.
bool releasedonsmallstack(editableimg* img)
{
    pthread_attr_t attr;
    pthread_t t;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN) != 0)
        return false;
    const bool ok = pthread_create(&t, &attr, [](void* p) -> void* {
        static_cast<editableimg*>(p)->release();
        return nullptr;
    }, img) == 0 && pthread_join(t, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

TEST(diradd, teardowndoesnotrecurse)
{
    // The deepest tree the library makes, with files and siblings along
    // the way, is released on a minimal stack (16 KiB): a destructor that
    // recursed once per level would overflow it.
    EXPECT_EXIT(
        {
            isofixture f = tree();
            memsrc src(f.img);
            setmemfuns([](uint32_t n) { return malloc(n); }, free);
            editableimg* img = create_editableiso(&src, 2048);
            editableimg::dir* d = img ? img->root() : nullptr;
            for (unsigned i = 0; d && i < 255; ++i) { // the deepest allowed
                d->adddir("E", when);
                d->addfile("F;1", when, &nodata);
                d = d->adddir("D", when);
            }
            _exit(d && releasedonsmallstack(img) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

template <class T>
bool copyable()
{
    return std::is_copy_constructible<T>::value || std::is_copy_assignable<T>::value;
}

// Every structure that binds its own address into the store or into
// records would leave them pointing at the original if copied.
TEST(structures, notcopyable)
{
    typedef editableimg_impl I;
    EXPECT_FALSE(copyable<I::store>());
    EXPECT_FALSE(copyable<I::vds>());
    EXPECT_FALSE(copyable<I::bootcat>());
    EXPECT_FALSE(copyable<bootinfo>());
    EXPECT_FALSE(copyable<I::pathts>());
    EXPECT_FALSE(copyable<I::pathts::patht>());
    EXPECT_FALSE(copyable<I::dir_impl>());
    EXPECT_FALSE(copyable<I::file_impl>());
    EXPECT_FALSE(copyable<I>());
}

TEST(diradd, directorymissingfrompathtable)
{
    // The type L path table's root record names another block: no path
    // table record carries the root, so no directory can go below it.
    isofixture f = tree();
    ASSERT_EQ(f.at.root, rd32le(f.ltable() + 2));
    wr32le(f.at.boot, f.ltable() + 2);
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    const uint32_t n = img->lbcnt();
    const bytes before = everything(img);
    EXPECT_FALSE(img->root()->adddir("NEWDIR", when));
    EXPECT_EQ(n, img->lbcnt());
    EXPECT_EQ(before, everything(img));
    // Files need no path table record.
    EXPECT_TRUE(img->root()->addfile("NEW.TXT;1", when, &nodata));
}

TEST(diradd, pathtablefull)
{
    // Path tables hold at most 65 535 directories: one more is refused
    // before anything is made.
    const struct {
        uint32_t dirs; // records in the path table, the root included
        bool accepted;
    } cases[] = {{65534, true}, {65535, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dirs);
        isofixture f;
        f.build();
        std::vector<unsigned char> l, m;
        isofixture::putptrec(l, self, f.at.root, 1, true);
        isofixture::putptrec(m, self, f.at.root, 1, false);
        char id[16];
        for (uint32_t i = 1; i < c.dirs; ++i) {
            snprintf(id, sizeof id, "%04X", i);
            isofixture::putptrec(l, id, f.at.boot, 1, true);
            isofixture::putptrec(m, id, f.at.boot, 1, false);
        }
        const uint32_t L = 2048, nb = uint32_t((l.size() + L - 1) / L), V = f.at.volspace;
        f.img.resize(size_t(V + 2 * nb) * L, 0);
        std::copy(l.begin(), l.end(), f.img.begin() + std::ptrdiff_t(size_t(V) * L));
        std::copy(m.begin(), m.end(), f.img.begin() + std::ptrdiff_t(size_t(V + nb) * L));
        unsigned char* pvd = f.pvd();
        wr32both(V + 2 * nb, pvd + 80);
        wr32both(uint32_t(l.size()), pvd + 132);
        wr32le(V, pvd + 140);
        wr32be(V + nb, pvd + 148);
        openiso img(f.img, 2048);
        ASSERT_TRUE(img.get());
        const uint32_t n = img->lbcnt();
        const bytes root = img.read(f.at.root, 1), pvd0 = img.read(16, 1);
        EXPECT_EQ(c.accepted, img->root()->adddir("NEWDIR", when) != nullptr);
        if (!c.accepted) {
            EXPECT_EQ(n, img->lbcnt());
            EXPECT_EQ(root, img.read(f.at.root, 1));
            EXPECT_EQ(pvd0, img.read(16, 1));
        }
    }
}

// The image as a sparse source of V blocks: the fixture's bytes, then
// zeros.
class sparsesrc final : public datasrc {
public:
    sparsesrc(bytes d, uint32_t V) : data(std::move(d)), total(int64_t(V) * 2048) {}
    int64_t size() override { return total; }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        unsigned char* out = static_cast<unsigned char*>(buf);
        for (uint32_t i = 0; i < len; ++i)
            out[i] = offset + i < data.size() ? data[size_t(offset + i)] : 0;
        return true;
    }

private:
    bytes data;
    int64_t total;
};

TEST(diradd, imagefull)
{
    // A source of nearly 2^32 blocks: an addition that does not fit in
    // what is left is refused and changes nothing.
    isofixture f = tree();
    const uint32_t V = 0xFFFFFF00u;
    wr32both(V, f.pvd() + 80);
    sparsesrc src(f.img, V);
    editableimg_impl img(&src, 2048);
    ASSERT_EQ(V, img.lbcnt());
    bytes root(2048), again(2048);
    ASSERT_EQ(1, img.getlbs(f.at.root, 1, root.data()));

    countsrc big(256 * 2048);
    EXPECT_FALSE(img.root()->addfile("BIG", when, &big));
    EXPECT_FALSE(img.root()->addfile("BIG", when, &big));
    EXPECT_EQ(V, img.lbcnt());
    ASSERT_EQ(1, img.getlbs(f.at.root, 1, again.data()));
    EXPECT_EQ(root, again);
    EXPECT_EQ(0, big.reads);

    countsrc small(200 * 2048);
    editableimg::file* nf = img.root()->addfile("SMALL", when, &small);
    ASSERT_TRUE(nf);
    EXPECT_EQ(V, nf->firstlb());
    EXPECT_EQ(V + 200, img.lbcnt());
}

} // namespace
