// SUSP and Rock Ridge: each entry kind written and parsed against bytes
// laid out by the fixture's own number writers, the walk over an area, the
// fields of additions, and the reading of source fields (continuation
// chains, live locations and link counts, hostile chains) over a small
// block space.
#include "rr/newentries.h"
#include "rr/rripentry.h"
#include "rr/rrtree.h"
#include "rr/suspentry.h"

#include "iso/dirrec.h"
#include "runtime/errors.h"
#include "store/store.h"
#include "isofixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using namespace dravik;
using namespace dravik::rr;

namespace {

typedef std::vector<unsigned char> bytes;

bytes head(const char* sig, unsigned len)
{
    return bytes{static_cast<unsigned char>(sig[0]), static_cast<unsigned char>(sig[1]),
                 static_cast<unsigned char>(len), 1};
}

// n as a both-endian 32-bit field, by the fixture's writer.
bytes num(uint32_t n)
{
    bytes b(8);
    both32(b.data(), n);
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes str(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

template <class E> bytes written(const E& e, size_t n)
{
    bytes b(n, 0xEE);
    e.write(b.data());
    return b;
}

// ---------------------------------------------------------------------------
// Entries, written and parsed.

TEST(suspentries, writtenasrecorded)
{
    const dirtime t = {{124, 3, 1, 12, 0, 0, 4}};
    const bytes stamp(t.b, t.b + 7);
    px_entry px = {0100644, 2, 1000, 100, 77, false};
    px_entry pxl = px;
    pxl.haserial = true;
    const struct {
        const char* name;
        bytes got, want;
    } cases[] = {
        {"SP", written(sp_entry{3}, 7), cat({head("SP", 7), {0xBE, 0xEF, 3}})},
        {"CE", written(ce_entry{70000, 100, 300}, 28),
         cat({head("CE", 28), num(70000), num(100), num(300)})},
        {"ST", written(st_entry(), 4), head("ST", 4)},
        {"ER", written(er_entry{"RRIP_1991A", "DES", "SRC", 1}, 24),
         cat({head("ER", 24), {10, 3, 3, 1}, str("RRIP_1991ADESSRC")})},
        {"PX short", written(px, 36),
         cat({head("PX", 36), num(0100644), num(2), num(1000), num(100)})},
        {"PX long", written(pxl, 44),
         cat({head("PX", 44), num(0100644), num(2), num(1000), num(100), num(77)})},
        {"NM", written(nm_entry{1, "Hello"}, 10), cat({head("NM", 10), {1}, str("Hello")})},
        {"TF", written(tf_entry{t}, 26), cat({head("TF", 26), {0x0E}, stamp, stamp, stamp})},
        {"CL", written(link_entry{'C', 12345}, 12), cat({head("CL", 12), num(12345)})},
        {"PL", written(link_entry{'P', 9}, 12), cat({head("PL", 12), num(9)})},
        {"RE", written(re_entry(), 4), head("RE", 4)},
        {"RR", written(rr_entry{0x89}, 5), cat({head("RR", 5), {0x89}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, c.got) << c.name;
}

TEST(suspentries, parsedback)
{
    const bytes ce = written(ce_entry{70000, 100, 300}, 28);
    ce_entry c;
    ASSERT_TRUE(ce_entry::parse(ce.data(), 28, &c));
    EXPECT_EQ(70000u, c.location);
    EXPECT_EQ(100u, c.offset);
    EXPECT_EQ(300u, c.length);

    const bytes er = written(er_entry{"IEEE_1282", "D", "", 1}, 18);
    er_entry e;
    ASSERT_TRUE(er_entry::parse(er.data(), 18, &e));
    EXPECT_EQ("IEEE_1282", e.id);
    EXPECT_EQ("D", e.descriptor);
    EXPECT_TRUE(isrripid(e.id));
    EXPECT_FALSE(isrripid("AAIP_0200"));

    px_entry p = {040555, 3, 5, 6, 99, true}, q;
    const bytes px = written(p, 44);
    ASSERT_TRUE(px_entry::parse(px.data(), 44, &q));
    EXPECT_EQ(p.mode, q.mode);
    EXPECT_EQ(p.links, q.links);
    EXPECT_EQ(p.uid, q.uid);
    EXPECT_EQ(p.gid, q.gid);
    EXPECT_TRUE(q.haserial);
    EXPECT_EQ(99u, q.serial);
    ASSERT_TRUE(px_entry::parse(px.data(), 36, &q));
    EXPECT_FALSE(q.haserial);

    nm_entry n;
    const bytes nm = written(nm_entry{nm_entry::flag_continue, "abc"}, 8);
    ASSERT_TRUE(nm_entry::parse(nm.data(), 8, &n));
    EXPECT_EQ("abc", n.content);
    EXPECT_EQ(nm_entry::flag_continue, n.flags);

    const dirtime t = {{124, 3, 1, 12, 0, 0, 4}};
    tf_entry f;
    const bytes tf = written(tf_entry{t}, 26);
    ASSERT_TRUE(tf_entry::parse(tf.data(), 26, &f));
    EXPECT_EQ(0, memcmp(t.b, f.t.b, 7));

    link_entry l;
    const bytes pl = written(link_entry{'P', 9}, 12);
    ASSERT_TRUE(link_entry::parse(pl.data(), 12, &l));
    EXPECT_EQ('P', l.kind);
    EXPECT_EQ(9u, l.location);
    sp_entry s;
    const bytes sp = written(sp_entry{3}, 7);
    ASSERT_TRUE(sp_entry::parse(sp.data(), 7, &s));
    EXPECT_EQ(3, s.skip);
}

// A replacement's date is the file's creation, modification, access and
// attribute change; backup, expiration and effective stamps stay. Short
// and long forms, every flag.
TEST(suspentries, tfredated)
{
    const dirtime t = {{126, 12, 22, 12, 0, 0, 0}};
    const voltime v = {{'2', '0', '2', '6', '1', '2', '2', '2', '1', '2', '0', '0', '0', '0', '0',
                        '0', 0}};
    for (const bool islong : {false, true}) {
        SCOPED_TRACE(islong ? "long form" : "short form");
        const uint32_t n = islong ? 17 : 7;
        const bytes newstamp = islong ? bytes(v.b, v.b + 17) : bytes(t.b, t.b + 7);
        // All seven stamps recorded, stamp k filled with byte k + 1.
        bytes e = cat({head("TF", uint8_t(5 + 7 * n)), {uint8_t(islong ? 0xFF : 0x7F)}});
        for (unsigned k = 0; k < 7; ++k)
            e.insert(e.end(), n, uint8_t(k + 1));
        tf_entry f;
        ASSERT_TRUE(tf_entry::parse(e.data(), uint32_t(e.size()), &f));
        tf_entry::redate(e.data(), uint32_t(e.size()), t, v);
        for (unsigned k = 0; k < 7; ++k) {
            const bytes got(e.begin() + 5 + k * n, e.begin() + 5 + (k + 1) * n);
            EXPECT_EQ(k < 4 ? newstamp : bytes(n, uint8_t(k + 1)), got) << "stamp " << k;
        }
        // Modification and effective only: the second stamp is the
        // effective one, kept.
        bytes two = cat({head("TF", uint8_t(5 + 2 * n)), {uint8_t((islong ? 0x80 : 0) | 0x42)},
                         bytes(n, 9), bytes(n, 8)});
        tf_entry::redate(two.data(), uint32_t(two.size()), t, v);
        EXPECT_EQ(cat({head("TF", uint8_t(5 + 2 * n)), {uint8_t((islong ? 0x80 : 0) | 0x42)},
                       newstamp, bytes(n, 8)}),
                  two);
    }
}

TEST(suspentries, refused)
{
    // Each parse refuses another signature and an entry shorter than its
    // fields; the SP check bytes, the ER texts and the TF stamps must fit.
    const bytes ce = written(ce_entry{1, 2, 3}, 28);
    const bytes sp = cat({head("SP", 7), {0xBE, 0xEE, 0}});
    const bytes er = cat({head("ER", 12), {10, 0, 0, 1}, str("RRIP")});
    const bytes tf = cat({head("TF", 12), {0x07}, bytes(7, 1)});
    const bytes tflong = cat({head("TF", 26), {0x83}, bytes(21, 1)}); // 2 x 17 bytes
    const bytes nm = head("NM", 4);
    ce_entry c;
    sp_entry s;
    er_entry e;
    tf_entry t;
    nm_entry n;
    px_entry p;
    link_entry l;
    rr_entry r;
    EXPECT_FALSE(ce_entry::parse(ce.data(), 27, &c));
    EXPECT_FALSE(px_entry::parse(ce.data(), 28, &p));
    EXPECT_FALSE(link_entry::parse(ce.data(), 28, &l));
    EXPECT_FALSE(sp_entry::parse(sp.data(), 7, &s));
    EXPECT_FALSE(er_entry::parse(er.data(), 12, &e));
    EXPECT_FALSE(tf_entry::parse(tf.data(), 12, &t));
    EXPECT_FALSE(tf_entry::parse(tflong.data(), 26, &t));
    EXPECT_FALSE(nm_entry::parse(nm.data(), 4, &n));
    EXPECT_FALSE(rr_entry::parse(nm.data(), 4, &r));
    EXPECT_FALSE(re_entry::parse(nm.data(), 4));
    EXPECT_FALSE(st_entry::parse(nm.data(), 4));
}

TEST(suspentries, walk)
{
    // Where the walk stops: a length below the header, an entry running
    // past the area, ST, fewer than four bytes left.
    const bytes rr = cat({head("RR", 5), {0x81}});
    const bytes re = head("RE", 4);
    const struct {
        const char* name;
        bytes area;
        std::vector<uint32_t> at; // offsets of the entries found
    } cases[] = {
        {"two", cat({rr, re}), {0, 5}},
        {"tail of three", cat({rr, re, {0, 0, 0}}), {0, 5}},
        {"zero length", cat({rr, {'P', 'D', 0, 1}, re}), {0}},
        {"past the end", cat({rr, {'P', 'D', 9, 1, 0, 0}}), {0}},
        {"terminator", cat({rr, head("ST", 4), re}), {0}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        walker w(c.area.data(), uint32_t(c.area.size()));
        rr::entry e;
        std::vector<uint32_t> got;
        while (w.next(&e) && got.size() < 10)
            got.push_back(e.at);
        EXPECT_EQ(c.at, got) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Source fields over a block space of V blocks.

const uint32_t V = 40;

// A directory record with identifier id and system use field su.
bytes record(const std::string& id, const bytes& su, bool dir = false)
{
    bytes r = cat({bytes(33, 0), str(id), bytes(id.size() % 2 == 0 ? 1 : 0, 0), su});
    if (r.size() % 2)
        r.push_back(0);
    r[0] = static_cast<unsigned char>(r.size());
    r[25] = dir ? 2 : 0;
    r[32] = static_cast<unsigned char>(id.size());
    return r;
}

bytes sp(unsigned skip = 0)
{
    return written(sp_entry{static_cast<uint8_t>(skip)}, 7);
}

bytes ce(uint32_t lb, uint32_t off, uint32_t len)
{
    return written(ce_entry{lb, off, len}, 28);
}

bytes nm(const std::string& s, bool more = false)
{
    return written(nm_entry{static_cast<uint8_t>(more ? 1 : 0), s}, 5 + s.size());
}

bytes px(uint32_t links)
{
    return written(px_entry{040555, links, 0, 0, 0, false}, 36);
}

bytes er()
{
    return written(er_entry{"RRIP_1991A", "", "", 1}, 18);
}

// A block space and the tree state over it.
struct space {
    bytes img = bytes(size_t(V) * 2048, 0);
    memsrc src{bytes()};
    geometry geo{2048, 2048, 1, V, options()};
    store st{&src, &geo};
    rrtree tree{&src, &st, &geo, true};

    // Writes b at block lb, offset off of the space; refreshes the reader.
    void put(uint32_t lb, uint32_t off, const bytes& b)
    {
        memcpy(&img[size_t(lb) * 2048 + off], b.data(), b.size());
        src = memsrc(img);
    }
    // The root's first record with field su, read.
    std::shared_ptr<sufield> root(const bytes& su, attrs* a = nullptr)
    {
        attrs none;
        return tree.load(record(std::string(1, '\0'), su, true).data(), true, nullptr,
                         a ? a : &none);
    }
    std::shared_ptr<sufield> load(const bytes& su, const uint32_t* added = nullptr)
    {
        attrs none;
        return tree.load(record("F.TXT;1", su).data(), false, added, &none);
    }
    // The field as served now.
    bytes serve(const sufield& f)
    {
        bytes b(f.size());
        f.write(b.data());
        return b;
    }
};

TEST(rrtree, rootdetection)
{
    // SP at the root and an RRIP ER in its continuation area: a Rock Ridge
    // tree. Without SP nothing is parsed, and the bytes are still kept.
    const struct {
        const char* name;
        bytes field;
        bool susp, rock;
    } cases[] = {
        {"SP and ER", cat({sp(), ce(5, 0, 18)}), true, true},
        {"SP and PX", cat({sp(), px(2)}), true, true},
        {"SP only", sp(), true, false},
        {"no SP", cat({px(2), ce(5, 0, 18)}), false, false},
    };
    for (const auto& c : cases) {
        space s;
        s.put(5, 0, er());
        const std::shared_ptr<sufield> f = s.root(c.field);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(c.susp, s.tree.susp()) << c.name;
        EXPECT_EQ(c.rock, s.tree.rockridge()) << c.name;
        EXPECT_EQ(std::string(c.field.begin(), c.field.end()), f->bytes.substr(0, c.field.size()))
            << c.name;
        EXPECT_TRUE(c.susp || f->live.empty()) << c.name;
    }
}

TEST(rrtree, notkept)
{
    space s;
    rrtree plain(&s.src, &s.st, &s.geo, false);
    attrs a;
    EXPECT_EQ(nullptr, plain.load(record(std::string(1, '\0'), sp(), true).data(), true, nullptr, &a));
}

TEST(rrtree, namesacrosscontinuations)
{
    // An NM in pieces, flagged CONTINUE, split between the record and two
    // continuation areas; NM entries for "." and ".." give no name.
    space s;
    s.root(sp());
    s.put(7, 100, cat({nm("def", true), ce(8, 2000, 10)}));
    s.put(8, 2000, nm("gh"));
    const std::shared_ptr<sufield> f = s.load(cat({nm("abc", true), ce(7, 100, 36)}));
    EXPECT_TRUE(f->named);
    EXPECT_EQ("abcdefgh", f->name);
    EXPECT_FALSE(s.load(written(nm_entry{nm_entry::flag_current, ""}, 5))->named);
    EXPECT_EQ("x", s.load(cat({nm("x"), nm("y")}))->name); // the name ended
}

TEST(rrtree, skipbytes)
{
    // After SP's LEN_SKP bytes: entries of every other record start there.
    space s;
    s.root(sp(2));
    EXPECT_EQ(2, s.tree.skip());
    EXPECT_EQ("ab", s.load(cat({{'N', 'M'}, nm("ab")}))->name);
}

TEST(rrtree, hostilecontinuations)
{
    // Chains that loop end after rrtree::maxareas areas; areas outside the
    // volume or past their block are not followed and left as recorded.
    {
        space s;
        s.root(sp());
        s.put(6, 0, cat({nm("x", true), ce(6, 0, 34)}));
        const std::shared_ptr<sufield> f = s.load(ce(6, 0, 34));
        EXPECT_EQ(std::string(rrtree::maxareas, 'x'), f->name);
    }
    const struct {
        const char* name;
        bytes field;
    } ignored[] = {
        {"past the volume", ce(V, 0, 10)},
        {"block 0", ce(0, 0, 10)},
        {"past its block", ce(6, 2040, 10)},
        {"offset past the block", ce(6, 5000, 0)},
    };
    for (const auto& c : ignored) {
        space s;
        s.root(sp());
        const std::shared_ptr<sufield> f = s.load(c.field);
        EXPECT_TRUE(f->live.empty()) << c.name;
        EXPECT_EQ(c.field, s.serve(*f)) << c.name;
        EXPECT_EQ(V, s.st.lbcnt()) << c.name;
    }
}

TEST(rrtree, totalbound)
{
    // Past the tree's bound of continuation areas, the chains of later
    // fields are not read; their CE locations still follow the blocks.
    space s;
    rrtree small(&s.src, &s.st, &s.geo, true, 3);
    attrs a;
    small.load(record(std::string(1, '\0'), sp(), true).data(), true, nullptr, &a);
    s.put(6, 0, cat({nm("x", true), ce(7, 0, 6)}));
    s.put(7, 0, nm("y"));
    const bytes field = cat({nm("a", true), ce(6, 0, 34)});
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(small.load(record("F.TXT;1", field).data(), false, nullptr, &a)->name);
    EXPECT_EQ((std::vector<std::string>{"axy", "ax", "a"}), names);
}

TEST(rrtree, areainanotherstructure)
{
    // A continuation area in a block that another structure replaces (a
    // directory served from its records) cannot be kept: refused.
    space s;
    s.root(sp());
    fakeseq dir(2, 2048);
    s.st.place(10, 2, &dir);
    EXPECT_EQ("error_internal", thrown([&] { s.load(ce(11, 0, 10)); }));
}

TEST(rrtree, livelocations)
{
    // CE, CL and PL name source blocks: served, they name where those
    // blocks are now, in the record and inside a continuation area alike;
    // the area's block is served with its own live fields.
    space s;
    fakeseq grows(1, 2048);
    s.st.place(2, 1, &grows);
    s.root(sp());
    s.put(20, 8, cat({written(link_entry{'P', 30}, 12), nm("n")}));
    const std::shared_ptr<sufield> f =
        s.load(cat({written(link_entry{'C', 25}, 12), ce(20, 8, 18)}));
    const bytes before = s.serve(*f);
    EXPECT_EQ(num(25), bytes(before.begin() + 4, before.begin() + 12));
    EXPECT_EQ(num(20), bytes(before.begin() + 16, before.begin() + 24));
    grows.grow(&s.st, 3);
    const bytes after = s.serve(*f);
    EXPECT_EQ(num(28), bytes(after.begin() + 4, after.begin() + 12));
    EXPECT_EQ(num(23), bytes(after.begin() + 16, after.begin() + 24));
    const bytes area = served(s.st, 2048, 23, 1);
    EXPECT_EQ(num(33), bytes(area.begin() + 8 + 4, area.begin() + 8 + 12));
    EXPECT_EQ('n', area[8 + 12 + 5]);
}

TEST(rrtree, redatedchains)
{
    // The copy a replacement with a date serves for the source area a CE
    // names: the area as recorded when its own TF is the last, else the
    // areas up to the one with the last TF joined, without the CE entries
    // between them, so that no stamp of the chain is left stale.
    const dirtime old = {{101, 1, 2, 3, 4, 5, 0}}, now = {{121, 6, 15, 8, 30, 0, 0}};
    const char* const date = "2021-06-15T08:30:00Z";
    const bytes tfold = written(tf_entry{old}, tf_entry::size);
    const bytes tfnew = written(tf_entry{now}, tf_entry::size);
    const bytes pad(200, 0); // an entry of 200 bytes the walk takes as it is
    bytes pd = pad;
    pd[0] = 'P', pd[1] = 'D', pd[2] = 200, pd[3] = 1;
    const struct {
        const char* name;
        bytes a6, a7, a8; // areas at blocks 6, 7 and 8, offset 0
        bool found;
        bytes want;
        std::vector<uint32_t> live; // where live locations lie in the copy
    } cases[] = {
        {"in the first area", cat({nm("ab"), tfold, ce(7, 0, 8)}), nm("c"), {}, true,
         cat({nm("ab"), tfold, ce(7, 0, 8)}), {7 + 26 + 4}},
        {"in the second area", cat({nm("ab", true), ce(7, 0, 32)}), cat({nm("c"), tfold}), {}, true,
         cat({nm("ab", true), nm("c"), tfnew}), {}},
        {"in the second of three", cat({nm("ab", true), ce(7, 0, 54)}),
         cat({tfold, ce(8, 0, 6)}), nm("d"), true, cat({nm("ab", true), tfnew, ce(8, 0, 6)}),
         {7 + 26 + 4}},
        {"in none", cat({nm("ab", true), ce(7, 0, 6)}), nm("c"), {}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        space s;
        s.root(cat({sp(), px(2)}));
        s.put(6, 0, c.a6);
        s.put(7, 0, c.a7);
        s.put(8, 0, c.a8);
        contbytes out;
        ASSERT_EQ(c.found, s.tree.redatedarea(ce_entry{6, 0, uint32_t(c.a6.size())}, date, &out));
        if (!c.found)
            continue;
        bytes want = c.want;
        if (c.live.empty()) {
            EXPECT_EQ(want, bytes(out.bytes.begin(), out.bytes.end()));
            EXPECT_TRUE(out.live.empty());
            continue;
        }
        // The first case's own TF is redated in place.
        const size_t tf = c.want.size() - 28 - 26;
        std::copy(tfnew.begin(), tfnew.end(), want.begin() + std::ptrdiff_t(tf));
        EXPECT_EQ(want, bytes(out.bytes.begin(), out.bytes.end()));
        ASSERT_EQ(1u, out.live.size());
        EXPECT_EQ(c.live[0], out.live[0].at);
    }
    // Joined areas that would not fit in one block: refused with the
    // reason, not served with the stale stamp.
    space s;
    s.root(cat({sp(), px(2)}));
    bytes six, seven;
    for (int i = 0; i < 6; ++i)
        six = cat({six, pd}), seven = cat({seven, pd});
    six = cat({six, ce(7, 0, uint32_t(seven.size() + 26))});
    seven = cat({seven, tfold});
    s.put(6, 0, six);
    s.put(7, 0, seven);
    contbytes out;
    EXPECT_EQ("error_unsupfmt",
              thrown([&] { s.tree.redatedarea(ce_entry{6, 0, uint32_t(six.size())}, date, &out); }));
}

TEST(rrtree, linkcounts)
{
    // A directory's PX links follow the directories added to it, unless
    // the tool recorded no count (below 2).
    space s;
    s.root(sp());
    uint32_t added = 0;
    const std::shared_ptr<sufield> counted = s.load(px(3), &added);
    const std::shared_ptr<sufield> uncounted = s.load(px(1), &added);
    const std::shared_ptr<sufield> file = s.load(px(3));
    added = 2;
    const bytes c = s.serve(*counted), u = s.serve(*uncounted), f = s.serve(*file);
    EXPECT_EQ(num(5), bytes(c.begin() + 12, c.begin() + 20));
    EXPECT_EQ(num(1), bytes(u.begin() + 12, u.begin() + 20));
    EXPECT_EQ(num(3), bytes(f.begin() + 12, f.begin() + 20));
}

TEST(rrtree, serials)
{
    // Serial numbers of the 44-byte PX: additions take one above the last.
    space s;
    attrs a;
    s.root(cat({sp(), written(px_entry{040555, 2, 0, 0, 1, true}, 44)}), &a);
    EXPECT_TRUE(s.tree.serials());
    s.load(written(px_entry{0100444, 1, 0, 0, 41, true}, 44));
    EXPECT_EQ(42u, s.tree.nextserial());
    EXPECT_TRUE(a.haspx);
    EXPECT_EQ(040555u, a.px.mode);
}

// ---------------------------------------------------------------------------
// Fields of additions.

newentry addition(const std::string& name)
{
    const dirtime t = {{126, 12, 22, 12, 0, 0, 0}};
    return newentry{name, 0100444, 0, 0, 7, fconst(1), t, std::string()};
}

TEST(newentries, fitsintherecord)
{
    space s;
    s.root(cat({sp(), px(2)}));
    contbytes cont;
    const std::shared_ptr<sufield> f = makefield(s.tree, addition("ks.cfg"), 8, fconst(0), &cont);
    ASSERT_TRUE(f);
    EXPECT_TRUE(cont.bytes.empty());
    EXPECT_EQ("ks.cfg", f->name);
    const bytes b = s.serve(*f);
    ASSERT_EQ(36u + 26 + 11, b.size());
    EXPECT_EQ(cat({head("PX", 36), num(0100444), num(1), num(0), num(0)}), bytes(b.begin(), b.begin() + 36));
    EXPECT_EQ(nm("ks.cfg"), bytes(b.begin() + 62, b.end()));
}

TEST(newentries, longnamesgotoacontinuation)
{
    // 255 bytes: two NM pieces, the first flagged CONTINUE, in the
    // continuation area; the record ends with the CE naming it.
    space s;
    s.root(cat({sp(), px(2)}));
    const std::string name(255, 'q');
    contbytes cont;
    const std::shared_ptr<sufield> f = makefield(s.tree, addition(name), 12, fconst(33), &cont);
    ASSERT_TRUE(f);
    EXPECT_EQ(cat({nm(name.substr(0, 250), true), nm(name.substr(250))}),
              bytes(cont.bytes.begin(), cont.bytes.end()));
    const bytes b = s.serve(*f);
    EXPECT_EQ(ce(33, 0, uint32_t(cont.bytes.size())), bytes(b.end() - 28, b.end()));
    EXPECT_LE(34 + 12 + b.size(), maxrecord);
    EXPECT_EQ(name, f->name);
}

TEST(newentries, noroomforentries)
{
    // An identifier that leaves no room for a CE gets no entries at all.
    space s;
    s.root(cat({sp(), px(2)}));
    contbytes cont;
    EXPECT_EQ(nullptr, makefield(s.tree, addition("x"), 221, fconst(0), &cont));
    EXPECT_NE(nullptr, makefield(s.tree, addition("x"), 180, fconst(0), &cont));
}

TEST(newentries, skipandrr)
{
    // In a tree whose SP asks for skip bytes and whose root has RR, the
    // field begins with those bytes and an RR naming PX, TF and NM.
    space s;
    s.root(cat({sp(1), written(rr_entry{0x89}, 5)}));
    contbytes cont;
    const bytes b = s.serve(*makefield(s.tree, addition("a"), 4, fconst(0), &cont));
    EXPECT_EQ(cat({{0}, written(rr_entry{0x89}, 5)}), bytes(b.begin(), b.begin() + 6));
}

TEST(newentries, symboliclinks)
{
    // SL entries (RRIP 4.1.3): ROOT, PARENT and CURRENT components as flags,
    // a component longer than an entry's room split into records flagged
    // CONTINUE, entries past 255 bytes flagged CONTINUE; each read back by
    // the reader of source fields as the target given.
    const auto rec = [](uint8_t f, const std::string& t) { return cat({{f, uint8_t(t.size())}, str(t)}); };
    const struct {
        std::string target;
        std::vector<bytes> entries; // the records of each SL, empty: only read back
        std::string back;           // what the reader makes of them
    } cases[] = {
        {"/usr/bin", {cat({rec(8, ""), rec(0, "usr"), rec(0, "bin")})}, "/usr/bin"},
        {"../lib/x", {cat({rec(4, ""), rec(0, "lib"), rec(0, "x")})}, "../lib/x"},
        {"./x", {cat({rec(2, ""), rec(0, "x")})}, "./x"},
        {"/", {rec(8, "")}, "/"},
        {"a//b/", {cat({rec(0, "a"), rec(0, "b")})}, "a/b"},
        {std::string(300, 'c'), {rec(1, std::string(248, 'c')), rec(0, std::string(52, 'c'))},
         std::string(300, 'c')},
        {"/" + std::string(700, 'd') + "/e", {}, "/" + std::string(700, 'd') + "/e"},
    };
    for (const auto& c : cases) {
        const std::vector<sl_entry> sl = slentries(c.target);
        slpath back;
        for (size_t i = 0; i < sl.size(); ++i) {
            EXPECT_LE(sl[i].size(), 255u) << c.target.substr(0, 20);
            EXPECT_EQ(i + 1 < sl.size() ? sl_entry::flag_continue : 0, sl[i].flags);
            if (!c.entries.empty() && i < c.entries.size()) {
                EXPECT_EQ(c.entries[i], str(sl[i].records)) << c.target.substr(0, 20) << " " << i;
            }
            // Written and parsed again as a source field's entry.
            const bytes w = written(sl[i], sl[i].size());
            sl_entry parsed;
            ASSERT_TRUE(sl_entry::parse(w.data(), uint32_t(w.size()), &parsed));
            back.append(parsed);
        }
        if (!c.entries.empty()) {
            EXPECT_EQ(c.entries.size(), sl.size()) << c.target;
        }
        EXPECT_EQ(c.back, back.text());
    }
    // In an addition's field SL follows NM, the RR entry says so, and a
    // long target goes to the continuation area.
    space s;
    s.root(cat({sp(), written(rr_entry{0x89}, 5)}));
    newentry e = addition("l");
    e.mode = 0120777;
    e.target = "../a";
    contbytes cont;
    const bytes b = s.serve(*makefield(s.tree, e, 4, fconst(0), &cont));
    EXPECT_EQ(written(rr_entry{0x8D}, 5), bytes(b.begin(), b.begin() + 5));
    EXPECT_EQ(cat({head("SL", 10), {0}, rec(4, ""), rec(0, "a")}), bytes(b.end() - 10, b.end()));
    e.target = std::string(600, 't');
    ASSERT_TRUE(makefield(s.tree, e, 4, fconst(9), &cont));
    EXPECT_GT(cont.bytes.size(), 600u);
}

TEST(newentries, namefromid)
{
    const struct {
        const char* id;
        const char* name;
    } cases[] = {{"README.TXT;1", "README.TXT"}, {"NOEXT.;1", "NOEXT"}, {"DIR", "DIR"},
                 {";1", ";1"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.name, namefromid(c.id)) << c.id;
}

} // namespace
