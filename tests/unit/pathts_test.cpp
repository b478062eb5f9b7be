// The path tables: loading the source's type L table, the records entered
// by added directories, and the two tables served from them.
#include "volume/pathts.h"

#include "store/store.h"
#include "isofixture.h"
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string.h>
#include <string>
#include <vector>

using namespace dravik;

namespace {

uint32_t get32le(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t get32be(const unsigned char* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// One record as read back from a served table.
struct rec {
    std::string id;
    uint16_t parent;
    uint32_t loc;
    unsigned char ealen;
    uint32_t offset, len;
};

// The records of the first size bytes of a table; fails the test on a
// record that runs past them or a nonzero pad byte.
std::vector<rec> parse(const std::vector<unsigned char>& t, uint32_t size, bool typel)
{
    std::vector<rec> v;
    for (uint32_t o = 0; o < size;) {
        const unsigned n = t[o];
        const uint32_t len = 8 + n + (n & 1);
        if (size - o < len) {
            ADD_FAILURE() << "record at " << o << " runs past " << size;
            break;
        }
        if (n & 1) {
            EXPECT_EQ(t[o + 8 + n], 0) << "pad byte of the record at " << o;
        }
        const unsigned char* p = &t[o];
        rec r{std::string(reinterpret_cast<const char*>(p + 8), n),
              static_cast<uint16_t>(typel ? p[6] | p[7] << 8 : p[6] << 8 | p[7]),
              typel ? get32le(p + 2) : get32be(p + 2), p[1], o, len};
        v.push_back(r);
        o += len;
    }
    for (size_t i = size; i < t.size(); ++i)
        if (t[i] != 0) {
            ADD_FAILURE() << "byte " << i << " past the table is " << int(t[i]);
            break;
        }
    return v;
}

// Identifiers and parent numbers, as "id:parent ...", the root as "-".
std::string shape(const std::vector<rec>& v)
{
    std::string s;
    for (const rec& r : v)
        s += (s.empty() ? "" : " ") + (r.id == std::string(1, '\0') ? "-" : r.id) + ":" +
             std::to_string(r.parent);
    return s;
}

// The path tables over a copy of an image, in a store of their own.
struct rig {
    memsrc src;
    geometry geo;
    store st;
    std::unique_ptr<pathts> pt;
    uint32_t lloc, mloc;

    explicit rig(const isofixture& f) : src(f.img), geo(f.geo()), st(&src, &geo), lloc(f.at.lpath),
                               mloc(f.at.mpath)
    {
    }
    void open(uint32_t size) { pt.reset(new pathts(&src, &st, &geo, lloc, mloc, size)); }
    uint32_t blocks() const { return (pt->size() + geo.lbsize - 1) / geo.lbsize; }
    std::vector<unsigned char> table(bool typel) const
    {
        return served(st, geo.lbsize, st.maplb(typel ? lloc : mloc), blocks());
    }
    std::vector<rec> records(bool typel) const { return parse(table(typel), pt->size(), typel); }
};

const char* const date = "2024-01-01T00:00:00Z";

TEST(pathts, rootonly)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.geometry(g.S, g.L).build();
        rig r(f);
        r.open(f.at.ptsize);
        EXPECT_EQ(r.pt->size(), 10u);
        const unsigned char lb = static_cast<unsigned char>(f.at.root);
        ASSERT_LT(f.at.root, 256u);
        std::vector<unsigned char> l(g.L), m(g.L);
        const unsigned char lhead[10] = {1, 0, lb, 0, 0, 0, 1, 0, 0, 0};
        const unsigned char mhead[10] = {1, 0, 0, 0, 0, lb, 0, 1, 0, 0};
        memcpy(l.data(), lhead, 10);
        memcpy(m.data(), mhead, 10);
        EXPECT_EQ(r.table(true), l);
        EXPECT_EQ(r.table(false), m);
    }
}

// Numbers are written in the table's byte order, whatever their bytes.
TEST(pathts, byteorders)
{
    isofixture f;
    f.adddir("A").build();
    const unsigned char loc[4] = {0x0D, 0x0C, 0x0B, 0x0A};
    memcpy(f.ltable() + 12, loc, 4); // A's location 0x0A0B0C0D
    f.ltable()[1] = 0x21;            // extended attribute lengths are kept
    rig r(f);
    r.open(f.at.ptsize);
    const std::vector<unsigned char> l = r.table(true), m = r.table(false);
    EXPECT_EQ(std::vector<unsigned char>(l.begin() + 10, l.begin() + 20),
              (std::vector<unsigned char>{1, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 'A', 0}));
    EXPECT_EQ(std::vector<unsigned char>(m.begin() + 10, m.begin() + 20),
              (std::vector<unsigned char>{1, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 1, 'A', 0}));
    EXPECT_EQ(l[1], 0x21);
    EXPECT_EQ(m[1], 0x21);
}

// A tree whose records straddle block boundaries at L = 512.
void widetree(isofixture& f)
{
    for (const char* d : {"A", "B", "A/X", "B/Y", "B/Y/Z"})
        f.adddir(d);
    for (int i = 0; i < 30; ++i)
        f.adddir("A/LONG_DIRECTORY_NAME_" + std::to_string(100 + i));
    f.adddir("B/ODD");
}

TEST(pathts, unedited)
{
    for (const geom& g : geometries)
        for (bool wide : {false, true}) {
            SCOPED_TRACE(name(g) + (wide ? " wide" : ""));
            isofixture f;
            f.geometry(g.S, g.L);
            if (wide)
                widetree(f);
            else
                f.adddir("A").adddir("B").adddir("A/X");
            f.build();
            rig r(f);
            r.open(f.at.ptsize);
            EXPECT_EQ(r.pt->size(), f.at.ptsize);
            EXPECT_EQ(r.table(true), f.blocks(f.at.lpath, f.at.ptblocks));
            EXPECT_EQ(r.table(false), f.blocks(f.at.mpath, f.at.ptblocks));
        }
}

// Each block of a table asked alone is the same as asked with the others:
// a record over a block boundary is split between them.
TEST(pathts, straddlingrecord)
{
    isofixture f;
    f.geometry(2048, 512);
    widetree(f);
    f.build();
    ASSERT_GT(f.at.ptblocks, 2u);
    rig r(f);
    r.open(f.at.ptsize);
    r.pt->add(f.extent("B/Y"), fconst(4242), "NEW");
    const uint32_t n = r.blocks();
    for (bool typel : {true, false}) {
        const std::vector<unsigned char> whole = r.table(typel);
        const uint32_t at = r.st.maplb(typel ? r.lloc : r.mloc);
        std::vector<unsigned char> pieces;
        for (uint32_t i = 0; i < n; ++i) {
            const std::vector<unsigned char> b = served(r.st, 512, at + i, 1);
            pieces.insert(pieces.end(), b.begin(), b.end());
        }
        EXPECT_EQ(pieces, whole);
        for (uint32_t i = 1; i + 1 < n; ++i) {
            const std::vector<unsigned char> two = served(r.st, 512, at + i, 2);
            EXPECT_TRUE(std::equal(two.begin(), two.end(), whole.begin() + i * 512)) << i;
        }
    }
    int straddling = 0;
    for (const rec& x : r.records(true))
        straddling += x.offset / 512 != (x.offset + x.len - 1) / 512;
    EXPECT_GE(straddling, 2) << "the tree does not test what it should";
}

struct addcase {
    const char* name;
    const char* under;
    const char* id;
    const char* after; // identifiers and parent numbers, in table order
};

void PrintTo(const addcase& c, std::ostream* os)
{
    *os << c.name;
}

class pathtsadd : public ::testing::TestWithParam<addcase> {};

// Over root, A, B, A/X, B/Y (parent numbers 1, 1, 1, 2, 3).
TEST_P(pathtsadd, renumbers)
{
    const addcase& c = GetParam();
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.geometry(g.S, g.L).adddir("A").adddir("B").adddir("A/X").adddir("B/Y").build();
        rig r(f);
        r.open(f.at.ptsize);
        ASSERT_EQ(shape(r.records(true)), "-:1 A:1 B:1 X:2 Y:3");
        r.pt->add(f.extent(c.under), fconst(0x00777777), c.id);
        const std::vector<rec> l = r.records(true), m = r.records(false);
        EXPECT_EQ(shape(l), c.after);
        EXPECT_EQ(shape(m), c.after);
        ASSERT_EQ(l.size(), 6u);
        for (const rec& x : l) {
            const std::string path = x.id == "X" ? "A/X" : x.id == "Y" ? "B/Y" : x.id;
            const uint32_t want = x.id == c.id ? 0x00777777
                                  : x.id == std::string(1, '\0') ? f.at.root
                                                                 : f.extent(path);
            EXPECT_EQ(x.loc, want) << x.id;
        }
        EXPECT_EQ(r.pt->size(), 60u);
    }
}

const addcase addcases[] = {
    {"AA under the root", "", "AA", "-:1 A:1 AA:1 B:1 X:2 Y:4"},
    {"0 before everything", "", "0", "-:1 0:1 A:1 B:1 X:3 Y:4"},
    {"C after the last of level 1", "", "C", "-:1 A:1 B:1 C:1 X:2 Y:3"},
    {"W before X under A", "A", "W", "-:1 A:1 B:1 W:2 X:2 Y:3"},
    {"Z after Y under B", "B", "Z", "-:1 A:1 B:1 X:2 Y:3 Z:3"},
    {"Q under the last directory", "B/Y", "Q", "-:1 A:1 B:1 X:2 Y:3 Q:5"},
    {"Q under A/X", "A/X", "Q", "-:1 A:1 B:1 X:2 Y:3 Q:4"},
};

INSTANTIATE_TEST_SUITE_P(pathts, pathtsadd, ::testing::ValuesIn(addcases));

// The whole record as written, pad byte included, for identifiers of odd
// and even length; the next record follows it without a gap.
TEST(pathts, pad)
{
    const struct {
        std::string id;
        uint32_t len;
    } cases[] = {{"A", 10}, {"AB", 10}, {"ODD", 12}, {"EVEN", 12}, {"ABCDE", 14},
                 {std::string(31, 'L'), 40}, {std::string(255, 'M'), 264}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        isofixture f;
        f.build();
        rig r(f);
        r.open(f.at.ptsize);
        r.pt->add(f.at.root, fconst(0x01020304), c.id);
        r.pt->add(f.at.root, fconst(5), "\x7F");
        EXPECT_EQ(r.pt->size(), 10 + c.len + 10);
        std::vector<unsigned char> want = {uint8_t(c.id.size()), 0, 4, 3, 2, 1, 1, 0};
        want.insert(want.end(), c.id.begin(), c.id.end());
        if (c.id.size() % 2)
            want.push_back(0);
        const unsigned char next[10] = {1, 0, 5, 0, 0, 0, 1, 0, 0x7F, 0};
        want.insert(want.end(), next, next + 10);
        const std::vector<unsigned char> got = r.table(true);
        EXPECT_EQ(std::vector<unsigned char>(got.begin() + 10, got.begin() + 20 + c.len), want);
    }
}

// Records loaded from the source are written afresh: a nonzero pad byte in
// the source is served as zero.
TEST(pathts, sourcepadrewritten)
{
    isofixture f;
    f.adddir("A").adddir("B").build();
    f.ltable()[19] = 0xFF; // A's pad byte
    rig r(f);
    r.open(f.at.ptsize);
    EXPECT_EQ(r.table(true)[19], 0);
}

// Identifiers are ordered with the shorter padded with spaces, bytes
// unsigned; the order of the two additions does not matter.
TEST(pathts, identifierorder)
{
    const struct {
        std::string a, b, order;
    } cases[] = {
        {"A1", "A", "-:1 A:1 A1:1"},   {"A", "A1", "-:1 A:1 A1:1"},
        {"A_", "AB", "-:1 AB:1 A_:1"}, {"AB", "A_", "-:1 AB:1 A_:1"},
        {"B", "AZ", "-:1 AZ:1 B:1"},   {"\xC1", "B", "-:1 B:1 \xC1:1"},
        {"A!", "A", "-:1 A:1 A!:1"},   {"A\x1F", "A", "-:1 A\x1F:1 A:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " then " + c.b);
        isofixture f;
        f.build();
        rig r(f);
        r.open(f.at.ptsize);
        r.pt->add(f.at.root, fconst(30), c.a);
        r.pt->add(f.at.root, fconst(31), c.b);
        EXPECT_EQ(shape(r.records(true)), c.order);
    }
}

// Locations are asked when a table is served: those of source records
// follow the store, those of added records their function.
TEST(pathts, locationsaskedwhenserved)
{
    isofixture f;
    f.adddir("A").adddir("A/X").build();
    rig r(f);
    r.open(f.at.ptsize);
    uint32_t added = 100;
    r.pt->add(f.extent("A/X"), [&] { return added; }, "N");
    fakeseq before(1, 2048);
    r.st.place(f.at.spare, 1, &before);
    before.grow(&r.st, 3);
    added = 200;
    const std::vector<rec> l = r.records(true);
    ASSERT_EQ(shape(l), "-:1 A:1 X:2 N:3");
    EXPECT_EQ(l[0].loc, f.at.root + 3);
    EXPECT_EQ(l[1].loc, f.extent("A") + 3);
    EXPECT_EQ(l[2].loc, f.extent("A/X") + 3);
    EXPECT_EQ(l[3].loc, 200u);
    EXPECT_EQ(r.st.maplb(r.lloc), f.at.lpath + 3);
}

// Root-level directories whose records make a table of exactly size bytes.
void tableof(isofixture& f, uint32_t size)
{
    uint32_t left = size - 10;
    for (int i = 0; left > 0; ++i) {
        const uint32_t take = left >= 48 ? 38 : left <= 38 ? left : left - 10;
        std::string id = "D" + std::to_string(1000 + i);
        if (take - 8 < id.size())
            id = "Z" + std::string(take - 9, '0');
        id.resize(take - 8, 'X');
        f.adddir(id);
        left -= take;
    }
}

// Growing past a block boundary resizes both tables by one sector (one
// block when S = L); the type M table moves by that much and what follows
// it by twice as much, so that everything keeps its place in its sector.
TEST(pathts, growth)
{
    for (const geom& g : geometries)
        for (uint32_t before : {uint32_t(g.L) - 10, uint32_t(g.L) - 8, uint32_t(g.L),
                                2u * g.L - 8}) {
            SCOPED_TRACE(name(g) + " from " + std::to_string(before));
            isofixture f;
            f.geometry(g.S, g.L);
            tableof(f, before);
            f.build();
            ASSERT_EQ(f.at.ptsize, before);
            rig r(f);
            r.open(f.at.ptsize);
            r.pt->add(f.at.root, fconst(9999), "ZZ");
            EXPECT_EQ(r.pt->size(), before + 10);
            const uint32_t grown = (before + 10 + g.L - 1) / g.L - (before + g.L - 1) / g.L;
            const uint32_t d = grown == 0 ? 0 : g.S / g.L;
            EXPECT_EQ(r.st.maplb(f.at.lpath), f.at.lpath);
            EXPECT_EQ(r.st.maplb(f.at.mpath), f.at.mpath + d);
            EXPECT_EQ(r.st.maplb(f.at.root), f.at.root + 2 * d);
            EXPECT_EQ(r.st.lbcnt(), f.at.volspace + 2 * d);
            const std::vector<rec> l = r.records(true), m = r.records(false);
            ASSERT_FALSE(l.empty());
            EXPECT_EQ(l.back().id, "ZZ");
            EXPECT_EQ(shape(l), shape(m));
            // The block after the type M table is the source's root.
            EXPECT_EQ(served(r.st, g.L, f.at.root + 2 * d, 1), f.blocks(f.at.root, 1));
        }
}

// The record of an addition that failed after its add taken out again
// (unadd), with and without the growth by a block: the tables are served
// as before the add, at the same places, and a later add goes as the
// first would have.
TEST(pathts, unadd)
{
    for (const geom& g : geometries)
        for (uint32_t before : {uint32_t(g.L) - 10, uint32_t(g.L), 2u * g.L - 8}) {
            SCOPED_TRACE(name(g) + " from " + std::to_string(before));
            isofixture f;
            f.geometry(g.S, g.L);
            tableof(f, before);
            f.build();
            rig r(f);
            r.open(f.at.ptsize);
            const uint32_t n = r.st.lbcnt();
            const std::vector<unsigned char> l = served(r.st, g.L, 0, n);
            r.pt->unadd(r.pt->add(r.pt->bylocation(f.at.root), fconst(9999), "ZZ"));
            EXPECT_EQ(r.pt->size(), before);
            EXPECT_EQ(r.st.lbcnt(), n);
            EXPECT_TRUE(served(r.st, g.L, 0, n) == l) << "served otherwise than before the add";
            r.pt->add(f.at.root, fconst(9999), "ZZ");
            EXPECT_EQ(r.pt->size(), before + 10);
            EXPECT_EQ("ZZ", r.records(true).back().id);
            EXPECT_EQ(shape(r.records(true)), shape(r.records(false)));
        }
}

// An add whose growth the block space has no room for throws with the
// tables as they were: with room for neither table's new sector, and with
// room for the type L table's alone (which grows first). The same add
// goes through once there is room.
TEST(pathts, addrefusedforroom)
{
    for (const geom& g : geometries)
        for (unsigned sectors : {0u, 1u}) {
            const uint32_t lps = g.S / g.L, room = (sectors + 1) * lps - 1;
            SCOPED_TRACE(name(g) + " with " + std::to_string(room) + " blocks free");
            isofixture f;
            f.geometry(g.S, g.L);
            tableof(f, g.L - 8); // a record of 10 bytes takes one block more
            f.build();
            rig r(f);
            r.open(f.at.ptsize);
            const uint32_t n = r.st.lbcnt();
            const std::vector<unsigned char> was = served(r.st, g.L, 0, n);
            const uint32_t start = (n + lps - 1) / lps * lps;
            fakeseq filler(0xFFFFFFFFu - room - start, g.L);
            r.st.append(&filler);
            ASSERT_EQ(r.st.lbcnt(), 0xFFFFFFFFu - room);
            EXPECT_THROW(r.pt->add(f.at.root, fconst(9999), "ZZ"), std::invalid_argument);
            EXPECT_EQ(r.pt->size(), g.L - 8);
            r.st.unappend(&filler);
            EXPECT_EQ(r.st.lbcnt(), n);
            EXPECT_TRUE(served(r.st, g.L, 0, n) == was) << "served otherwise than before the add";
            r.pt->add(f.at.root, fconst(9999), "ZZ");
            EXPECT_EQ(r.pt->size(), g.L + 2);
            EXPECT_EQ(shape(r.records(true)), shape(r.records(false)));
            EXPECT_EQ(r.st.lbcnt(), n + 2 * lps);
        }
}

// A table of one block grown to two, through the image object: the
// descriptors carry the new size and the moved locations.
TEST(pathts, growththroughtheimage)
{
    isofixture f;
    tableof(f, 2048 - 8);
    f.build();
    openiso img(f.img, 2048);
    ASSERT_NE(img.get(), nullptr);
    ASSERT_NE(img->root()->adddir("ZZ", date), nullptr);
    const std::vector<unsigned char> pvd = img.read(16, 1);
    ASSERT_FALSE(pvd.empty());
    EXPECT_EQ(get32le(&pvd[132]), 2048u + 2);
    EXPECT_EQ(get32le(&pvd[140]), f.at.lpath);
    EXPECT_EQ(get32be(&pvd[148]), f.at.mpath + 1);
    EXPECT_EQ(get32le(&pvd[158]), f.at.root + 2);
    const std::vector<unsigned char> m = img.read(f.at.mpath + 1, 2);
    const std::vector<rec> recs = parse(m, 2048 + 2, false);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().id, "ZZ");
    EXPECT_EQ(parse(img.read(f.at.lpath, 2), 2048 + 2, true).size(), recs.size());
}

// The example of renumbering through the image object: AA takes number 3,
// and its record names the block of the new directory.
TEST(pathts, addthroughtheimage)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.geometry(g.S, g.L).adddir("A").adddir("B").adddir("A/X").adddir("B/Y").build();
        openiso img(f.img, g.S);
        ASSERT_NE(img.get(), nullptr);
        EXPECT_EQ(img.read(f.at.lpath, f.at.ptblocks), f.blocks(f.at.lpath, f.at.ptblocks));
        EXPECT_EQ(img.read(f.at.mpath, f.at.ptblocks), f.blocks(f.at.mpath, f.at.ptblocks));
        ASSERT_NE(img->root()->adddir("AA", date), nullptr);
        // The new directory is the last sector.
        const uint32_t end = img->lbcnt() - g.S / g.L;
        const std::vector<rec> l = parse(img.read(f.at.lpath, 1), 60, true);
        const std::vector<rec> m = parse(img.read(f.at.mpath, 1), 60, false);
        EXPECT_EQ(shape(l), "-:1 A:1 AA:1 B:1 X:2 Y:4");
        EXPECT_EQ(shape(m), shape(l));
        ASSERT_EQ(l.size(), 6u);
        EXPECT_EQ(l[2].loc, end);
        EXPECT_EQ(m[2].loc, end);
        const std::vector<unsigned char> self = img.read(end, 1);
        ASSERT_FALSE(self.empty());
        EXPECT_EQ(get32le(&self[2]), end) << "not the new directory";
    }
}

// Tables made record by record, over a source of zeros.
struct rawtable {
    std::vector<unsigned char> bytes;
    rawtable& add(const std::string& id, uint16_t parent, uint32_t loc = 40)
    {
        isofixture::putptrec(bytes, id, loc, parent, true);
        return *this;
    }
};

const uint32_t rawlloc = 20;

struct rawrig {
    memsrc src;
    geometry geo;
    store st;
    std::unique_ptr<pathts> pt;
    uint32_t mloc;
    uint32_t size; // of the table

    explicit rawrig(const std::vector<unsigned char>& t)
        : src(std::vector<unsigned char>()), geo{2048, 2048, 1, 0, {}}, st(&src, &geo), mloc(0),
          size(uint32_t(t.size()))
    {
        const uint32_t n = uint32_t((t.size() + 2047) / 2048);
        mloc = rawlloc + n;
        geo.volspace = rawlloc + 2 * n + 30;
        src.data.assign(size_t(geo.volspace) * 2048, 0);
        std::copy(t.begin(), t.end(), src.data.begin() + rawlloc * 2048);
    }
    void open(uint32_t n) { pt.reset(new pathts(&src, &st, &geo, rawlloc, mloc, n)); }
    void open() { open(size); }
};

struct loadcase {
    const char* name;
    rawtable table;
    int32_t trim; // bytes taken off the size
    const char* expect;
};

void PrintTo(const loadcase& c, std::ostream* os)
{
    *os << c.name;
}

class pathtsload : public ::testing::TestWithParam<loadcase> {};

TEST_P(pathtsload, thrown)
{
    const loadcase& c = GetParam();
    rawrig r(c.table.bytes);
    EXPECT_EQ(thrown([&] { r.open(r.size - uint32_t(c.trim)); }), c.expect);
}

const std::string root(1, '\0');

const loadcase loadcases[] = {
    {"root, A, B", rawtable().add(root, 1).add("A", 1).add("B", 1), 0, "none"},
    {"root only", rawtable().add(root, 1), 0, "none"},
    {"root's parent field not looked at", rawtable().add(root, 7).add("A", 1), 0, "none"},
    {"parent 0 taken as a root-level parent", rawtable().add(root, 1).add("A", 0), 0, "none"},
    {"second record names itself", rawtable().add(root, 1).add("A", 2), 0, "error_badfmt"},
    {"third record names itself", rawtable().add(root, 1).add("A", 1).add("B", 3), 0,
     "error_badfmt"},
    {"a record names a later one",
     rawtable().add(root, 1).add("A", 1).add("B", 4).add("C", 1), 0, "error_badfmt"},
    {"parent 0xFFFF", rawtable().add(root, 1).add("A", 0xFFFF), 0, "error_badfmt"},
    {"last record's identifier cut short", rawtable().add(root, 1).add("AB", 1), 1,
     "error_badfmt"},
    {"last record's pad byte cut off", rawtable().add(root, 1).add("A", 1), 1, "error_badfmt"},
    {"last record's head cut short", rawtable().add(root, 1).add("A", 1), 3, "error_badfmt"},
    {"only a head left", rawtable().add(root, 1).add("AB", 1), 2, "error_badfmt"},
    {"seven bytes left", rawtable().add(root, 1).add("AB", 1), 3, "error_badfmt"},
    {"out of order", rawtable().add(root, 1).add("B", 1).add("A", 1), 0, "error_unsupfmt"},
    {"A1 before A", rawtable().add(root, 1).add("A1", 1).add("A", 1), 0, "error_unsupfmt"},
    {"repeated", rawtable().add(root, 1).add("A", 1).add("A", 1), 0, "error_unsupfmt"},
    {"equal after padding", rawtable().add(root, 1).add("A", 1).add("A ", 1), 0,
     "error_unsupfmt"},
    {"level 2 before level 1",
     rawtable().add(root, 1).add("A", 1).add("X", 2).add("B", 1), 0, "error_unsupfmt"},
    {"parent numbers out of order",
     rawtable().add(root, 1).add("A", 1).add("B", 1).add("X", 3).add("Y", 2), 0,
     "error_unsupfmt"},
};

INSTANTIATE_TEST_SUITE_P(pathts, pathtsload, ::testing::ValuesIn(loadcases));

TEST(pathts, failedread)
{
    isofixture f;
    f.adddir("A").build();
    const uint64_t at = uint64_t(f.at.lpath) * 2048;
    for (uint64_t bad : {at, at + f.at.ptsize - 1, at + f.at.ptsize}) {
        failsrc src(f.img, bad, bad + 1);
        geometry geo = f.geo();
        store st(&src, &geo);
        EXPECT_EQ(thrown([&] {
                      pathts pt(&src, &st, &geo, f.at.lpath, f.at.mpath, f.at.ptsize);
                  }),
                  bad < at + f.at.ptsize ? "error_io" : "none")
            << bad - at;
    }
}

TEST(pathts, placementrefused)
{
    isofixture f;
    f.adddir("A").build();
    rig r(f);
    r.mloc = r.lloc; // both tables over one block
    EXPECT_EQ(thrown([&] { r.open(f.at.ptsize); }), "error_internal");
}

TEST(pathts, check)
{
    isofixture f;
    f.adddir("A").adddir("A/X").build();
    rig r(f);
    r.open(f.at.ptsize);
    const uint32_t rootlb = f.at.root, a = f.extent("A");
    EXPECT_EQ(thrown([&] { r.pt->check(rootlb, "B"); }), "none");
    EXPECT_EQ(thrown([&] { r.pt->check(a, "A"); }), "none") << "A under A is new";
    EXPECT_EQ(thrown([&] { r.pt->check(rootlb, "A"); }), "invalid_argument");
    EXPECT_EQ(thrown([&] { r.pt->check(rootlb, "A  "); }), "invalid_argument");
    EXPECT_EQ(thrown([&] { r.pt->check(a, "X"); }), "invalid_argument");
    EXPECT_EQ(thrown([&] { r.pt->check(f.at.volspace + 5, "B"); }), "error_badfmt");
}

// The source type M table is never read: both tables are made from the
// type L records.
TEST(pathts, typemtablenotread)
{
    isofixture f;
    f.adddir("A").adddir("B").build();
    const std::vector<unsigned char> m = f.blocks(f.at.mpath, 1);
    memset(f.mtable(), 0xFF, 30);
    openiso img(f.img, 2048);
    ASSERT_NE(img.get(), nullptr);
    EXPECT_EQ(img.read(f.at.mpath, 1), m);
}

TEST(pathts, refusedthroughtheimage)
{
    struct {
        const char* name;
        std::function<void(isofixture&)> change;
    } cases[] = {
        {"B names itself", [](isofixture& f) { f.ltable()[26] = 3; }},
        {"B names a later record", [](isofixture& f) { f.ltable()[26] = 9; }},
        {"B sorts before A", [](isofixture& f) { f.ltable()[28] = '0'; }},
        {"B repeats A", [](isofixture& f) { f.ltable()[28] = 'A'; }},
        {"last record cut short", [](isofixture& f) { f.pvd()[132] -= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        isofixture f;
        f.adddir("A").adddir("B").build();
        ASSERT_EQ(f.ltable()[20], 1);
        ASSERT_EQ(f.ltable()[28], 'B');
        c.change(f);
        openiso img(f.img, 2048);
        EXPECT_EQ(img.get(), nullptr);
    }
}

// An image mastered by genisoimage: both tables served as it wrote them.
TEST(pathts, genisoimage)
{
    const std::vector<unsigned char> iso = genisoimage(false);
    if (iso.empty())
        GTEST_SKIP() << "genisoimage not available";
    const unsigned char* pvd = &iso[16 * 2048];
    const uint32_t size = get32le(pvd + 132), n = (size + 2047) / 2048;
    const uint32_t l = get32le(pvd + 140), m = get32be(pvd + 148);
    openiso img(iso, 2048);
    ASSERT_NE(img.get(), nullptr);
    EXPECT_EQ(shape(parse(img.read(l, n), size, true)), "-:1 A:1 B:1 X:2 Y:3");
    for (uint32_t at : {l, m})
        EXPECT_EQ(img.read(at, n),
                  std::vector<unsigned char>(iso.begin() + at * 2048, iso.begin() + (at + n) * 2048))
            << "table at " << at;
}

// A table of n directories: the root and n - 1 below it, in order.
rawtable manydirs(uint32_t n)
{
    rawtable t;
    t.add(root, 1);
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (uint32_t i = 1; i < n; ++i) {
        std::string id(4, '0');
        for (uint32_t k = 0, v = i; k < 4; ++k, v /= 36)
            id[3 - k] = digits[v % 36];
        t.add(id, 1);
    }
    return t;
}

// Directory numbers are 16-bit: 65 535 directories at most, loaded or
// added.
TEST(pathts, directorylimit)
{
    {
        rawrig r(manydirs(65536).bytes);
        EXPECT_EQ(thrown([&] { r.open(); }), "error_unsupfmt");
    }
    {
        rawrig r(manydirs(65535).bytes);
        EXPECT_EQ(thrown([&] { r.open(); }), "none");
        EXPECT_EQ(thrown([&] { r.pt->check(40, "ZZZZZ"); }), "overflow_error");
    }
    rawrig r(manydirs(65534).bytes);
    ASSERT_EQ(r.size, 65533u * 12 + 10);
    r.open();
    EXPECT_EQ(thrown([&] { r.pt->check(40, "ZZZZZ"); }), "none");
    r.pt->add(40, fconst(41), "ZZZZZ");
    EXPECT_EQ(thrown([&] { r.pt->check(40, "ZZZZZY"); }), "overflow_error");
    EXPECT_EQ(r.pt->size(), 65533u * 12 + 10 + 14);
}

} // namespace
