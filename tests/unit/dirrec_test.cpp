// Directory records: the three ways to make one, what write produces, and
// the order a directory keeps them in.
#include "iso/dirrec.h"

#include "editableiso.h"
#include "store/geometry.h"
#include "store/lbseq.h"
#include "store/store.h"
#include "iso/codec.h"

#include "isofixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace dravik;

namespace {

const uint16_t B = 2048;

// A source reader that is never read: the records are made from bytes the
// test holds, and the store only maps block numbers.
class nosrc final : public datasrc {
public:
    int64_t size() override { return int64_t(B) * 1000; }
    bool read(uint64_t, void*, uint32_t) override
    {
        ADD_FAILURE() << "the source was read";
        return false;
    }
};

struct fixture {
    nosrc src;
    geometry geo{B, B, 1, 1000, {}};
    store st{&src, &geo};
};

const dirtime when = {{124, 2, 29, 13, 45, 30, 0xF8}};

// A source record of len bytes: every byte not set here is 0xCC, so that
// what write must clear or must not touch shows.
std::vector<unsigned char> rawrec(uint8_t len, const std::string& id, uint32_t extent,
                                  uint32_t datalen, uint8_t flags)
{
    std::vector<unsigned char> r(len, 0xCC);
    r[0] = len;
    r[1] = 0;
    wr32both(extent, &r[2]);
    wr32both(datalen, &r[10]);
    for (int i = 0; i < 7; ++i)
        r[18 + i] = static_cast<unsigned char>(0x60 + i);
    r[25] = flags;
    r[26] = 0;
    r[27] = 0;
    wr16both(1, &r[28]);
    r[32] = static_cast<unsigned char>(id.size());
    for (size_t i = 0; i < id.size(); ++i)
        r[33 + i] = static_cast<unsigned char>(id[i]);
    return r;
}

// Writes r, as the image st serves, into a buffer filled with 0xEE one
// byte longer than the record, so that a byte written past len() shows.
std::vector<unsigned char> written(const dirrec& r, const store& st)
{
    std::vector<unsigned char> out(size_t(r.len()) + 1, 0xEE);
    r.write(out.data(), st);
    EXPECT_EQ(0xEE, out.back()) << "write went past len()";
    out.pop_back();
    return out;
}

// The same for a record the system made, which no store maps.
std::vector<unsigned char> written(const dirrec& r)
{
    fixture fx;
    return written(r, fx.st);
}

// The compact record of the source record raw, its identifier read where
// raw holds it.
dirrec fromsource(const std::vector<unsigned char>& raw, uint32_t pos)
{
    return dirrec(raw.data(), reinterpret_cast<const char*>(&raw[33]), pos);
}

std::vector<unsigned char> zeros(size_t n)
{
    return std::vector<unsigned char>(n, 0);
}

std::vector<unsigned char> part(const std::vector<unsigned char>& v, size_t from, size_t n)
{
    return std::vector<unsigned char>(v.begin() + long(from), v.begin() + long(from + n));
}

dirrec made(const std::string& id, bool isfile = true, uint32_t ext = 7, uint32_t len = 9)
{
    return dirrec(isfile, fconst(ext), fconst(len), when, id);
}

// The message of the std::invalid_argument that f throws, or what else
// happened.
template <typename F>
std::string refusal(F f)
{
    try {
        f();
        return "accepted";
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(std::invalid_argument))
            return std::string("wrong exception type: ") + typeid(e).name();
        return e.what();
    }
}

TEST(dirrec, madefromvalues)
{
    uint32_t ext = 40, len = 4096;
    const dirrec r(false, [&ext] { return ext; }, [&len] { return len; }, when, "SUB");
    const std::vector<unsigned char> w = written(r);
    ASSERT_EQ(36u, w.size());
    EXPECT_EQ(36, w[0]);
    EXPECT_EQ(0, w[1]);
    EXPECT_EQ(40u, rd32le(&w[2]));
    EXPECT_EQ(40u, rd32be(&w[6]));
    EXPECT_EQ(4096u, rd32le(&w[10]));
    EXPECT_EQ(4096u, rd32be(&w[14]));
    EXPECT_EQ(std::vector<unsigned char>(when.b, when.b + 7), part(w, 18, 7));
    EXPECT_EQ(0x02, w[25]);
    EXPECT_EQ(0, w[26]);
    EXPECT_EQ(0, w[27]);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 1}), part(w, 28, 4));
    EXPECT_EQ(3, w[32]);
    EXPECT_EQ("SUB", std::string(w.begin() + 33, w.begin() + 36));
    fixture fx;
    EXPECT_EQ(40u, r.lb(fx.st));

    const dirrec f = made("F");
    EXPECT_EQ(0x00, written(f)[25]);
}

TEST(dirrec, lengthandpadding)
{
    // Identifier length, LEN_DR, bytes of zero fill after the identifier.
    const struct {
        size_t n;
        unsigned len;
        size_t fill;
    } cases[] = {
        {1, 34, 0}, {2, 36, 1}, {9, 42, 0}, {12, 46, 1}, {220, 254, 1}, {221, 254, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string id(c.n, 'X');
        const dirrec r = made(id);
        EXPECT_EQ(c.len, r.len());
        const std::vector<unsigned char> w = written(r);
        ASSERT_EQ(c.len, w.size());
        EXPECT_EQ(c.n, w[32]);
        EXPECT_EQ(id, std::string(w.begin() + 33, w.begin() + 33 + long(c.n)));
        EXPECT_EQ(zeros(c.fill), part(w, 33 + c.n, c.fill));
    }
}

TEST(dirrec, selfandparentrecords)
{
    const std::string self(1, '\0'), up(1, '\1');
    for (const std::string& id : {self, up}) {
        const dirrec r = made(id, false);
        EXPECT_EQ(34, r.len());
        const std::vector<unsigned char> w = written(r);
        EXPECT_EQ(1, w[32]);
        EXPECT_EQ(id[0], char(w[33]));
    }
}

TEST(dirrec, badfid)
{
    const struct {
        size_t n;
        const char* outcome;
    } cases[] = {
        {0, "bad fid"}, // LEN_FI 0, which no reader accepts
        {1, "accepted"},   {221, "accepted"}, {222, "bad fid"}, {223, "bad fid"}, {255, "bad fid"},
        {256, "bad fid"},  {300, "bad fid"}, {511, "bad fid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.outcome, refusal([&c] { made(std::string(c.n, 'Y')); })) << c.n;
}

TEST(dirrec, positionisnotpartofthekey)
{
    dirrec a = made("A"), b = made("A");
    EXPECT_EQ(0u, a.pos());
    a.setpos(2014);
    EXPECT_EQ(2014u, a.pos());
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(written(a), written(b));
}

TEST(dirrec, order)
{
    const unsigned char assoc = 0x04;
    const struct {
        std::string a;
        unsigned char fa;
        std::string b;
        unsigned char fb;
        int order; // -1: a < b, 0: equivalent, 1: b < a
    } cases[] = {
        {"A", 0, "A.TXT;1", 0, -1},          // space (0x20) against '.' (0x2E)
        {"ABC", 0, "ABC ", 0, 0},            // trailing spaces do not count
        {"ABC", 0, "ABC   ", 0, 0},
        {"ABC", 0, "ABC", 0, 0},
        {"ABC", 0, "ABC!", 0, -1},           // '!' (0x21) is above the padding space
        {"ABC\x1F", 0, "ABC", 0, -1},        // below the padding space
        {"Z", 0, "a", 0, -1},                // upper case before lower case
        {"README.TXT;1", 0, "readme.txt;1", 0, -1},
        {"\xE9", 0, "z", 0, 1},              // bytes compare unsigned
        {std::string(1, '\0'), 0, std::string(1, '\1'), 0, -1}, // self, then parent
        {std::string(1, '\1'), 0, "!", 0, -1},
        {std::string(1, '\1'), 0, "", 0, -1}, // the empty one is all spaces
        {"B", 0, "AZ", 0, 1},                // the whole string, not its length
        {"FILE.TXT;1", assoc, "FILE.TXT;1", 0, 1},
        {"FILE.TXT;1", assoc, "FILE.TXT;1 ", assoc, 0},
        {"A", assoc, "B", 0, -1},            // the identifier decides first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        std::vector<unsigned char> ra = rawrec(80, c.a, 1, 1, c.fa);
        std::vector<unsigned char> rb = rawrec(80, c.b, 1, 1, c.fb);
        fixture fx;
        const dirrec a = fromsource(ra, 0), b = fromsource(rb, 0);
        EXPECT_EQ(c.order < 0, a < b);
        EXPECT_EQ(c.order > 0, b < a);
    }
}

TEST(dirrec, madeandreadordersame)
{
    fixture fx;
    std::vector<unsigned char> raw = rawrec(40, "ABC;1", 3, 3, 0);
    const dirrec read = fromsource(raw, 0);
    EXPECT_FALSE(read < made("ABC;1"));
    EXPECT_FALSE(made("ABC;1") < read);
    EXPECT_TRUE(read < made("ABD;1"));
}

TEST(dirrec, sourcerecordkeepsitslength)
{
    fixture fx;
    // 60 bytes, a 9-byte identifier and 18 bytes of system use area.
    std::vector<unsigned char> raw = rawrec(60, "HELLO.C;1", 55, 1234, 0x01);
    raw[1] = 3; // extended attribute record length, carried
    raw[26] = 4;
    raw[27] = 5;
    const dirrec r = fromsource(raw, 612);
    EXPECT_EQ(60, r.len());
    EXPECT_EQ(612u, r.pos());
    const std::vector<unsigned char> w = written(r, fx.st);
    ASSERT_EQ(60u, w.size());
    EXPECT_EQ(part(raw, 0, 2), part(w, 0, 2));
    EXPECT_EQ(part(raw, 18, 15), part(w, 18, 15));
    EXPECT_EQ(55u, rd32le(&w[2]));
    EXPECT_EQ(1234u, rd32le(&w[10]));
    EXPECT_EQ("HELLO.C;1", std::string(w.begin() + 33, w.begin() + 42));
    EXPECT_EQ(zeros(18), part(w, 42, 18));
}

TEST(dirrec, disagreeinghalveswrittenequal)
{
    fixture fx;
    std::vector<unsigned char> raw = rawrec(40, "X.DAT;1", 0, 0, 0);
    wr32le(77, &raw[2]);
    wr32be(99999, &raw[6]);
    wr32le(5000, &raw[10]);
    wr32be(1, &raw[14]);
    const dirrec r = fromsource(raw, 0);
    const std::vector<unsigned char> w = written(r, fx.st);
    EXPECT_EQ(77u, rd32le(&w[2]));
    EXPECT_EQ(77u, rd32be(&w[6]));
    EXPECT_EQ(5000u, rd32le(&w[10]));
    EXPECT_EQ(5000u, rd32be(&w[14]));
}

TEST(dirrec, numbersevaluatedatwritetime)
{
    // A source file record at block 50 and a source directory record whose
    // length is the live size of its directory; a sequence laid over block
    // 10 grows, and the directory grows.
    fixture fx;
    fakeseq grow(1, B);
    fx.st.place(10, 1, &grow);
    uint32_t dirlen = 2048;
    std::vector<unsigned char> rf = rawrec(40, "F.TXT;1", 50, 300, 0);
    std::vector<unsigned char> rd = rawrec(34, "D", 60, 2048, 0x02);
    const dirrec f = fromsource(rf, 0);
    const dirrec d(rd.data(), [&dirlen] { return dirlen; }, 40);
    uint32_t ext = 900;
    const dirrec m(true, [&ext] { return ext; }, fconst(12), when, "M");

    std::vector<unsigned char> f1 = written(f, fx.st), d1 = written(d, fx.st), m1 = written(m);
    EXPECT_EQ(50u, rd32le(&f1[2]));
    EXPECT_EQ(60u, rd32le(&d1[2]));
    EXPECT_EQ(2048u, rd32le(&d1[10]));
    EXPECT_EQ(900u, rd32le(&m1[2]));

    grow.grow(&fx.st, 3);
    dirlen = 6144;
    ext = 901;
    EXPECT_EQ(53u, f.lb(fx.st));
    std::vector<unsigned char> f2 = written(f, fx.st), d2 = written(d, fx.st), m2 = written(m);
    EXPECT_EQ(53u, rd32le(&f2[2]));
    EXPECT_EQ(53u, rd32be(&f2[6]));
    EXPECT_EQ(300u, rd32le(&f2[10])); // a file's own length is fixed
    EXPECT_EQ(63u, rd32le(&d2[2]));
    EXPECT_EQ(6144u, rd32le(&d2[10]));
    EXPECT_EQ(6144u, rd32be(&d2[14]));
    EXPECT_EQ(901u, rd32le(&m2[2]));
    EXPECT_EQ(901u, m.lb(fx.st));
    // Nothing else of a record changes.
    for (std::vector<unsigned char>* p : {&f1, &f2, &d1, &d2, &m1, &m2})
        std::fill(p->begin() + 2, p->begin() + 18, 0);
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(m1, m2);
}

TEST(dirrec, compactrecordchanged)
{
    // A compact source record, copied and given other contents (as a
    // replacement does): the copy keeps the source extent and its own
    // copy of the identifier, whatever then becomes of the bytes the
    // source record pointed into; the original and a moved copy write as
    // before.
    fixture fx;
    fakeseq grow(1, B);
    fx.st.place(10, 1, &grow);
    grow.grow(&fx.st, 2);
    std::vector<unsigned char> raw = rawrec(40, "F.TXT;1", 50, 300, 0);
    const dirrec src = fromsource(raw, 68);
    const std::vector<unsigned char> before = written(src, fx.st);
    EXPECT_EQ(52u, rd32le(&before[2]));

    dirrec changed = src;
    changed.setextent(fconst(700), fconst(9), true);
    raw[33] = 'G'; // the source record names what the bytes hold now
    EXPECT_EQ("G.TXT;1", std::string(src.ident()));
    EXPECT_EQ("F.TXT;1", std::string(changed.ident()));
    EXPECT_EQ(50u, changed.srcextent());
    EXPECT_EQ(700u, changed.lb(fx.st));
    EXPECT_EQ(9u, changed.datalen());
    EXPECT_TRUE(changed.more());
    EXPECT_EQ(68u, changed.pos());
    raw[33] = 'F';
    EXPECT_EQ(before, written(src, fx.st));
    EXPECT_EQ(300u, src.datalen());
    EXPECT_FALSE(src.more());

    const dirrec moved = std::move(changed);
    const std::vector<unsigned char> w = written(moved, fx.st);
    EXPECT_EQ(700u, rd32le(&w[2]));
    EXPECT_EQ(9u, rd32be(&w[14]));
    EXPECT_EQ(0x80, w[25]);
    EXPECT_EQ("F.TXT;1", std::string(w.begin() + 33, w.begin() + 40));
    EXPECT_EQ(part(before, 18, 7), part(w, 18, 7));
}

TEST(dirrec, systemusekeptonasourcerecord)
{
    // A source record that keeps its system use field: the field is served
    // after the identifier, the rest as recorded.
    fixture fx;
    std::vector<unsigned char> raw = rawrec(48, "A.B;1", 20, 5, 0);
    dirrec r = fromsource(raw, 0);
    const std::string su = "ABCDEFGHIJ";
    ASSERT_EQ(48u - 38u, su.size()); // 33 + 5, then the field
    r.keepsu(std::make_shared<const sufield>(su));
    ASSERT_NE(nullptr, r.sysuse());
    const std::vector<unsigned char> w = written(r, fx.st);
    EXPECT_EQ("A.B;1", std::string(w.begin() + 33, w.begin() + 38));
    EXPECT_EQ(su, std::string(w.begin() + 38, w.end()));
    EXPECT_EQ(20u, rd32le(&w[2]));
    EXPECT_EQ(5u, rd32le(&w[10]));
}

// A source record of a file, "F.TXT;1", whose system use field (at 40) is
// one Rock Ridge NM entry naming it hello.txt, and that field as loaded.
std::vector<unsigned char> namedraw()
{
    std::vector<unsigned char> raw = rawrec(54, "F.TXT;1", 50, 300, 0);
    const std::string nm = std::string("NM\x0e\x01\x00", 5) + "hello.txt";
    std::copy(nm.begin(), nm.end(), raw.begin() + 40);
    return raw;
}

sufield namedsu(const std::vector<unsigned char>& raw)
{
    sufield su(std::string(raw.begin() + 40, raw.end()));
    su.named = true;
    su.name = "hello.txt";
    su.nameat = 5;
    return su;
}

TEST(dirrec, systemusereferencedinthesourcebytes)
{
    // A file's field kept as recorded is served from the bytes the record
    // points into: the record writes as recorded and is named by its NM
    // entry. A copy that is changed, or whose field is replaced, keeps its
    // own field; the original still reads the bytes it points into.
    fixture fx;
    std::vector<unsigned char> raw = namedraw();
    const sufield su = namedsu(raw);
    ASSERT_TRUE(dirrec::referable(su));
    const dirrec r(raw.data(), reinterpret_cast<const char*>(&raw[33]), 12, su);
    EXPECT_EQ(raw, written(r, fx.st));
    EXPECT_EQ("hello.txt", r.name());
    EXPECT_EQ("F.TXT;1", std::string(r.ident()));
    EXPECT_EQ(0u, r.relocated());
    EXPECT_EQ(300u, r.datalen());

    dirrec changed = r;
    changed.setextent(fconst(700), fconst(9), false);
    dirrec replaced = r;
    replaced.keepsu(std::make_shared<const sufield>(std::string(14, 'Z')));
    raw[45] = 'j'; // the bytes the source record points into, changed
    EXPECT_EQ("jello.txt", r.name());
    EXPECT_EQ(raw, written(r, fx.st));

    const std::vector<unsigned char> c = written(changed, fx.st);
    EXPECT_EQ("hello.txt", changed.name());
    EXPECT_EQ(700u, rd32le(&c[2]));
    EXPECT_EQ(9u, rd32be(&c[14]));
    EXPECT_EQ(namedsu(namedraw()).bytes, std::string(c.begin() + 40, c.end()));

    const std::vector<unsigned char> w = written(replaced, fx.st);
    EXPECT_EQ(std::string(14, 'Z'), std::string(w.begin() + 40, w.end()));
    EXPECT_EQ("F.TXT", replaced.name());
    EXPECT_EQ(part(raw, 0, 40), part(w, 0, 40));
}

TEST(dirrec, systemusewithlivenumbersnotreferenced)
{
    // Only a field served exactly as recorded is referenced: one with a
    // live number (a CE entry's location), a relocation, or a name that is
    // not one NM entry's content in the field keeps a detail part.
    const std::vector<unsigned char> raw = namedraw();
    struct tcase {
        const char* what;
        void (*change)(sufield&);
        bool referable;
    } cases[] = {
        {"as recorded", [](sufield&) {}, true},
        {"no name", [](sufield& s) { s.named = false, s.name.clear(), s.nameat = 0; }, true},
        {"a live number", [](sufield& s) { s.live.push_back({4, fconst(77)}); }, false},
        {"a relocated directory", [](sufield& s) { s.child = 30; }, false},
        {"name from pieces", [](sufield& s) { s.nameat = 0; }, false},
        {"name elsewhere", [](sufield& s) { s.nameat = 4; }, false},
        {"name past the field", [](sufield& s) { s.nameat = 9; }, false},
    };
    for (const tcase& t : cases) {
        sufield su = namedsu(raw);
        t.change(su);
        EXPECT_EQ(t.referable, dirrec::referable(su)) << t.what;
    }

    // The CE location of a field that is not referenced is written from
    // its live value each time.
    fixture fx;
    uint32_t where = 77;
    sufield ce(std::string(raw.begin() + 40, raw.end()));
    ce.live.push_back({4, [&where] { return where; }});
    dirrec r = fromsource(raw, 0);
    r.keepsu(std::make_shared<const sufield>(ce));
    EXPECT_EQ(77u, rd32le(&written(r, fx.st)[44]));
    where = 78;
    EXPECT_EQ(78u, rd32be(&written(r, fx.st)[48]));
}

TEST(dirrec, wellformed)
{
    const struct {
        uint8_t lendr, lenfi;
        bool ok;
    } cases[] = {
        {0, 0, false},   {1, 0, false},   {33, 0, false}, {34, 0, false},   {34, 1, true},
        {34, 2, false},  {40, 7, true},   {40, 8, false}, {60, 9, true},   {254, 221, true},
        {254, 222, false}, {255, 222, true}, {255, 255, false},
    };
    for (const auto& c : cases) {
        unsigned char raw[256] = {};
        raw[0] = c.lendr;
        raw[32] = c.lenfi;
        EXPECT_EQ(c.ok, dirrec::wellformed(raw)) << int(c.lendr) << "/" << int(c.lenfi);
    }
}

TEST(dirrec, isdir)
{
    unsigned char raw[34] = {};
    for (unsigned f = 0; f < 256; ++f) {
        raw[25] = static_cast<unsigned char>(f);
        EXPECT_EQ((f & 0x02) != 0, dirrec::isdir(raw)) << f;
    }
}

} // namespace
