// Unit tests of the block store, over fake sequences and a
// fake source reader that record every call.
#include "store/store.h"

#include "editableiso.h"
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dravik;

namespace {

const uint16_t blocksize = 2048;

geometry geo(uint32_t volspace)
{
    return geometry{blocksize, blocksize, 1, volspace, {}};
}

// Every block the fakes produce names itself: byte 0 is a tag (the letter
// of a sequence, 'S' for the source), bytes 1..4 its block number within
// that sequence or the source (little-endian), and every further byte is
// derived from tag, number and position, so that a shifted or misplaced
// byte shows.
unsigned char patternbyte(char tag, uint32_t n, uint32_t pos)
{
    if (pos == 0)
        return static_cast<unsigned char>(tag);
    if (pos <= 4)
        return static_cast<unsigned char>(n >> (8 * (pos - 1)));
    return static_cast<unsigned char>(n * 7u + pos * 13u + static_cast<unsigned char>(tag));
}

const unsigned char untouched = 0xEE;

// The name of one block of a buffer: "S19", "P2", "untouched" (still the
// fill byte) or "garbled".
std::string blockname(const unsigned char* p)
{
    if (std::all_of(p, p + blocksize, [](unsigned char c) { return c == untouched; }))
        return "untouched";
    if (std::all_of(p, p + blocksize, [](unsigned char c) { return c == 0; }))
        return "zero";
    char tag = static_cast<char>(p[0]);
    uint32_t n = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
    for (uint32_t i = 0; i < blocksize; ++i)
        if (p[i] != patternbyte(tag, n, i))
            return "garbled";
    return tag + std::to_string(n);
}

std::vector<std::string> blocknames(const unsigned char* buf, uint32_t count)
{
    std::vector<std::string> v;
    for (uint32_t i = 0; i < count; ++i)
        v.push_back(blockname(buf + uint64_t(i) * blocksize));
    return v;
}

// "S15 P0-3 S19" -> {"S15", "P0", "P1", "P2", "P3", "S19"}.
std::vector<std::string> expand(const std::string& text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        if (w == "untouched") {
            v.push_back(w);
            continue;
        }
        char tag = w[0];
        std::string::size_type dash = w.find('-');
        unsigned long a = std::stoul(w.substr(1, dash - 1));
        unsigned long b = dash == std::string::npos ? a : std::stoul(w.substr(dash + 1));
        for (unsigned long i = a; i <= b; ++i)
            v.push_back(tag + std::to_string(i));
    }
    return v;
}

struct span {
    uint64_t first; // offset of a read, or first block of a sequence call
    uint64_t count; // length of a read, or block count of a sequence call
    bool operator==(const span& o) const { return first == o.first && count == o.count; }
};

std::ostream& operator<<(std::ostream& os, const span& s)
{
    return os << "{" << s.first << ", " << s.count << "}";
}

// A sequence of n blocks whose length the test changes by hand. Block k is
// the pattern of (id, k); every getlbs call is recorded.
class fakeseq : public lbseq {
public:
    fakeseq(char tag, uint32_t blocks) : n(blocks), id(tag) {}

    uint32_t lbcnt() const override { return n; }

    void getlbs(uint32_t first, uint32_t count, unsigned char* buf) override
    {
        calls.push_back({first, count});
        // The store only asks for runs wholly within the current blocks.
        EXPECT_GE(count, 1u) << id;
        EXPECT_LE(uint64_t(first) + count, n) << id;
        if (fails)
            throw std::runtime_error("sequence failed");
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t i = 0; i < blocksize; ++i)
                buf[uint64_t(k) * blocksize + i] = patternbyte(id, first + k, i);
    }

    uint32_t n;
    char id;
    bool fails = false;
    std::vector<span> calls;
};

// The source: byte x is the pattern of ('S', x / L) at x % L, computed, not
// stored, so any offset can be read. Every read is recorded.
class fakesrc : public datasrc {
public:
    int64_t size() override { return INT64_MAX; }

    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        calls.push_back({offset, len});
        if (failat >= 0 && calls.size() == size_t(failat) + 1)
            return false;
        unsigned char* p = static_cast<unsigned char*>(buf);
        uint32_t n = std::min(len, writecap);
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t x = offset + i;
            p[i] = patternbyte('S', static_cast<uint32_t>(x / blocksize), static_cast<uint32_t>(x % blocksize));
        }
        return true;
    }

    std::vector<span> calls;
    int failat = -1; // index of the read that returns false; -1: none
    // A read longer than this is "virtual": it is recorded and reports
    // success, but only its first writecap bytes are stored.
    uint32_t writecap = UINT32_MAX;
};

// A sequence must still report its old length while the store resizes it.
void grow(store& s, fakeseq& q, int32_t delta)
{
    s.resize(&q, delta);
    q.n = static_cast<uint32_t>(int64_t(q.n) + delta);
}

std::vector<unsigned char> fresh(uint32_t count)
{
    return std::vector<unsigned char>(size_t(count) * blocksize, untouched);
}

std::vector<std::string> readblocks(const store& s, uint32_t lb, uint32_t count)
{
    std::vector<unsigned char> buf = fresh(count);
    s.getlbs(lb, count, buf.data());
    return blocknames(buf.data(), count);
}

template <class F>
std::string invalidmsg(F f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no invalid_argument thrown)";
}

const std::string nospace = "not enough space available in the image";

} // namespace

TEST(store, emptystoreisthesource)
{
    const geometry g = geo(100);
    fakesrc src;
    store s(&src, &g);
    EXPECT_EQ(s.lbcnt(), 100u);
    for (uint32_t b : {0u, 1u, 16u, 99u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(s.maplb(b), b);

    const struct {
        uint32_t lb, count;
        const char* blocks;
    } cases[] = {{0, 1, "S0"}, {5, 3, "S5-7"}, {97, 3, "S97-99"}, {0, 100, "S0-99"}};
    for (auto& c : cases) {
        src.calls.clear();
        EXPECT_EQ(readblocks(s, c.lb, c.count), expand(c.blocks)) << c.lb;
        EXPECT_EQ(src.calls, (std::vector<span>{{uint64_t(c.lb) * blocksize, uint64_t(c.count) * blocksize}})) << c.lb;
    }

    src.calls.clear();
    unsigned char none = untouched;
    s.getlbs(4, 0, &none); // a count of 0 reads and writes nothing
    EXPECT_TRUE(src.calls.empty());
    EXPECT_EQ(none, untouched);
}

TEST(store, placedsequencegrowsandshrinksinplace)
{
    const geometry g = geo(100);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 3), q('Q', 2), a('A', 2);
    s.place(16, 3, &p);
    s.place(40, 2, &q);
    EXPECT_EQ(s.append(&a), 100u);
    lbfunc src19 = s.srcfunc(19), lbq = s.seqfunc(&q);

    // maplb inside P's run (17) follows the formula as it stands.
    const struct {
        const char* what;
        int32_t delta;
        uint32_t lbp, lbq, lba, count;
        std::vector<std::pair<uint32_t, uint32_t>> maps; // source -> edited
        const char* around; // edited blocks 14..21
    } phases[] = {
        {"placed", 0, 16, 40, 100, 102,
         {{15, 15}, {16, 16}, {17, 17}, {19, 19}, {39, 39}, {40, 40}, {42, 42}, {99, 99}},
         "S14-15 P0-2 S19-21"},
        {"grown by 1", +1, 16, 41, 101, 103,
         {{15, 15}, {16, 16}, {17, 18}, {19, 20}, {39, 40}, {40, 41}, {42, 43}, {99, 100}},
         "S14-15 P0-3 S19-20"},
        {"shrunk by 2", -2, 16, 39, 99, 101,
         {{15, 15}, {16, 16}, {17, 16}, {19, 18}, {39, 38}, {40, 39}, {42, 41}, {99, 98}},
         "S14-15 P0-1 S19-22"},
    };
    for (auto& ph : phases) {
        SCOPED_TRACE(ph.what);
        if (ph.delta != 0)
            grow(s, p, ph.delta);
        EXPECT_EQ(s.lbof(&p), ph.lbp);
        EXPECT_EQ(s.lbof(&q), ph.lbq);
        EXPECT_EQ(s.lbof(&a), ph.lba);
        EXPECT_EQ(s.lbcnt(), ph.count);
        for (auto& m : ph.maps)
            EXPECT_EQ(s.maplb(m.first), m.second) << "maplb(" << m.first << ")";
        EXPECT_EQ(src19(), s.maplb(19));
        EXPECT_EQ(lbq(), ph.lbq);

        p.calls.clear();
        EXPECT_EQ(readblocks(s, 14, 8), expand(ph.around));
        EXPECT_EQ(p.calls, (std::vector<span>{{0, p.n}}));
        // The overlays after P moved with it, and so did the source around them.
        EXPECT_EQ(readblocks(s, ph.lbq - 1, 4), expand("S39 Q0-1 S42"));
        EXPECT_EQ(readblocks(s, ph.lba - 1, 3), expand("S99 A0-1"));
    }
}

TEST(store, appendedsequencesfollowtheend)
{
    const geometry g = geo(50);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 2), a('A', 3), b('B', 2);
    s.place(10, 2, &p);
    EXPECT_EQ(s.append(&a), 50u);
    EXPECT_EQ(s.append(&b), 53u);
    EXPECT_EQ(s.lbof(&a), 50u);
    EXPECT_EQ(s.lbof(&b), 53u);
    EXPECT_EQ(s.lbcnt(), 55u);
    EXPECT_EQ(readblocks(s, 48, 7), expand("S48-49 A0-2 B0-1"));

    // A growth before both moves both, and the source before them.
    lbfunc lba = s.seqfunc(&a), lbb = s.seqfunc(&b);
    grow(s, p, +1);
    EXPECT_EQ(s.lbof(&a), 51u);
    EXPECT_EQ(s.lbof(&b), 54u);
    EXPECT_EQ(lba(), 51u);
    EXPECT_EQ(lbb(), 54u);
    EXPECT_EQ(s.lbcnt(), 56u);
    EXPECT_EQ(s.maplb(12), 13u);
    EXPECT_EQ(readblocks(s, 49, 7), expand("S48-49 A0-2 B0-1"));

    // A sequence of 0 blocks takes the end without changing it; the next
    // one appended starts at the same block.
    fakeseq z('Z', 0), c('C', 1);
    EXPECT_EQ(s.append(&z), 56u);
    EXPECT_EQ(s.lbcnt(), 56u);
    EXPECT_EQ(s.append(&c), 56u);
    EXPECT_EQ(s.lbof(&z), 56u);
    EXPECT_EQ(s.lbof(&c), 56u);
    EXPECT_EQ(s.lbcnt(), 57u);
    EXPECT_EQ(readblocks(s, 55, 2), expand("B1 C0"));
    EXPECT_TRUE(z.calls.empty());
}

// Four blocks to a sector: appended sequences start at sector boundaries
// and fill whole sectors, zeros leading the first (V = 50 ends inside a
// sector) and trailing each; the zeros follow every resize and go with an
// unappend, so that a refused addition leaves the block count as it was.
TEST(store, appendedsequencesfillwholesectors)
{
    const geometry g{4 * blocksize, blocksize, 4, 50, {}};
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 4), a('A', 3), b('B', 4);
    s.place(10, 4, &p);
    EXPECT_EQ(s.append(&a), 52u);
    EXPECT_EQ(s.lbcnt(), 56u);
    EXPECT_EQ(s.append(&b), 56u);
    EXPECT_EQ(s.lbcnt(), 60u);
    std::vector<std::string> want = expand("S48-49");
    want.insert(want.end(), 2, "zero");
    for (const std::string& n : expand("A0-2"))
        want.push_back(n);
    want.push_back("zero");
    for (const std::string& n : expand("B0-3"))
        want.push_back(n);
    EXPECT_EQ(readblocks(s, 48, 12), want);

    grow(s, p, +4); // a placed sequence grows by a sector
    EXPECT_EQ(s.lbof(&a), 56u);
    EXPECT_EQ(s.lbof(&b), 60u);
    grow(s, a, +1); // fills its sector: nothing after it moves
    EXPECT_EQ(s.lbof(&b), 60u);
    EXPECT_EQ(s.lbcnt(), 64u);
    grow(s, a, +1); // one block into the next sector: b moves a sector
    EXPECT_EQ(s.lbof(&b), 64u);
    EXPECT_EQ(s.lbcnt(), 68u);
    want = expand("A4");
    want.insert(want.end(), 3, "zero");
    for (const std::string& n : expand("B0"))
        want.push_back(n);
    EXPECT_EQ(readblocks(s, 60, 5), want);
    grow(s, a, -2);
    EXPECT_EQ(s.lbof(&b), 60u);

    s.unappend(&b);
    EXPECT_EQ(s.lbcnt(), 60u);
    s.unappend(&a);
    EXPECT_EQ(s.lbcnt(), 54u); // V and p's growth: the leading zeros went too
    EXPECT_EQ(s.append(&b), 56u);
}

TEST(store, zeroblocksequencestieatonelb)
{
    const geometry g = geo(30);
    fakesrc src;
    store s(&src, &g);

    // Ties in source order too: a 0-block run placed at 10, then a 3-block
    // run at 10; maplb(10) follows the last entered.
    fakeseq e('E', 0), f('F', 3);
    s.place(10, 0, &e);
    s.place(10, 3, &f);
    EXPECT_EQ(s.lbof(&e), 10u);
    EXPECT_EQ(s.lbof(&f), 10u);
    EXPECT_EQ(readblocks(s, 9, 5), expand("S9 F0-2 S13"));
    grow(s, e, +1); // E is before F in edited order: F moves, E stays
    EXPECT_EQ(s.lbof(&e), 10u);
    EXPECT_EQ(s.lbof(&f), 11u);
    EXPECT_EQ(s.maplb(9), 9u);
    EXPECT_EQ(s.maplb(10), 11u);
    EXPECT_EQ(s.maplb(13), 14u);
    EXPECT_EQ(s.lbcnt(), 31u);
    EXPECT_EQ(readblocks(s, 9, 6), expand("S9 E0 F0-2 S13"));

    // Three 0-block sequences and a 2-block one, all appended at 31.
    fakeseq x('X', 0), y('Y', 0), z('Z', 0), c('C', 2);
    for (fakeseq* q : {&x, &y, &z, &c})
        EXPECT_EQ(s.append(q), 31u) << q->id;
    EXPECT_EQ(s.lbcnt(), 33u);

    const struct {
        const char* what;
        fakeseq* seq;
        int32_t delta;
        uint32_t lbx, lby, lbz, lbc, count;
        const char* blocks; // edited blocks 30 .. count - 1
    } steps[] = {
        {"appended", nullptr, 0, 31, 31, 31, 31, 33, "S29 C0-1"},
        {"Y grown by 1", &y, +1, 31, 31, 32, 32, 34, "S29 Y0 C0-1"},
        {"X grown by 2", &x, +2, 31, 33, 34, 34, 36, "S29 X0-1 Y0 C0-1"},
        {"Y shrunk to 0", &y, -1, 31, 33, 33, 33, 35, "S29 X0-1 C0-1"},
    };
    for (auto& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.seq)
            grow(s, *st.seq, st.delta);
        EXPECT_EQ(s.lbof(&x), st.lbx);
        EXPECT_EQ(s.lbof(&y), st.lby);
        EXPECT_EQ(s.lbof(&z), st.lbz);
        EXPECT_EQ(s.lbof(&c), st.lbc);
        EXPECT_EQ(s.lbcnt(), st.count);
        for (fakeseq* q : {&x, &y, &z, &c})
            q->calls.clear();
        src.calls.clear();
        EXPECT_EQ(readblocks(s, 30, st.count - 30), expand(st.blocks));
        EXPECT_EQ(src.calls, (std::vector<span>{{29u * blocksize, blocksize}}));
        for (fakeseq* q : {&x, &y, &z, &c}) {
            std::vector<span> want;
            if (q->n)
                want.push_back({0, q->n});
            EXPECT_EQ(q->calls, want) << q->id; // never a 0-block call
        }
    }
}

TEST(store, placerefusesatakenrunorpastV)
{
    // P over source 16..18, grown to 4 blocks, and A (2 blocks) appended:
    // source blocks from 19 on lie one block further, A at 101.
    const geometry g = geo(100);
    const struct {
        uint32_t srclb, count;
        bool refused;
        uint32_t lb; // where an accepted sequence starts: maplb(srclb) now
    } cases[] = {
        {15, 2, true, 0},  {16, 1, true, 0},  {17, 1, true, 0},   {18, 1, true, 0},
        {18, 5, true, 0},  {10, 7, true, 0},  {0, 100, true, 0},  {16, 0, true, 0},
        {17, 0, true, 0},  {99, 2, true, 0},  {100, 1, true, 0},  {101, 0, true, 0},
        {13, 3, false, 13}, {0, 16, false, 0}, {19, 81, false, 20}, {19, 0, false, 20},
        {60, 5, false, 61}, {100, 0, false, 101},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "place(" << c.srclb << ", " << c.count << ")");
        fakesrc src;
        store s(&src, &g);
        fakeseq p('P', 3), a('A', 2), n('N', 2);
        s.place(16, 3, &p);
        grow(s, p, +1);
        s.append(&a);
        if (!c.refused) {
            EXPECT_NO_THROW(s.place(c.srclb, c.count, &n));
            EXPECT_EQ(s.lbof(&n), c.lb);
            continue;
        }
        EXPECT_THROW(s.place(c.srclb, c.count, &n), error_internal);
        // Nothing was entered: the mapping stands, and N can still be placed
        // (a second entry of one sequence would be refused).
        EXPECT_EQ(s.lbcnt(), 103u);
        EXPECT_EQ(s.lbof(&p), 16u);
        EXPECT_EQ(s.lbof(&a), 101u);
        for (uint32_t b : {0u, 15u, 16u})
            EXPECT_EQ(s.maplb(b), b);
        for (uint32_t b : {19u, 50u, 99u})
            EXPECT_EQ(s.maplb(b), b + 1);
        EXPECT_NO_THROW(s.place(50, 2, &n));
        EXPECT_EQ(s.lbof(&n), 51u);
        EXPECT_EQ(readblocks(s, 50, 4), expand("S49 N0-1 S52"));
    }

    // The first run laid is not checked at all.
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 3);
    EXPECT_NO_THROW(s.place(200, 5, &p));
}

TEST(store, getlbsreadseachpieceonce)
{
    // P over source 16..18 grown to 4 blocks, Q over source 30..31. The
    // edited image: 0..15 source, 16..19 P, 20..30 source 19..29, 31..32 Q,
    // 33..100 source 32..99.
    const geometry g = geo(100);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 3), q('Q', 2);
    s.place(16, 3, &p);
    s.place(30, 2, &q);
    grow(s, p, +1);
    ASSERT_EQ(s.lbof(&q), 31u);
    ASSERT_EQ(s.lbcnt(), 101u);

    const uint64_t L = blocksize;
    const struct {
        uint32_t lb, count;
        const char* blocks;
        std::vector<span> reads, pcalls, qcalls;
    } cases[] = {
        // From inside P across a source run to inside Q.
        {17, 15, "P1-3 S19-29 Q0", {{19 * L, 11 * L}}, {{1, 3}}, {{0, 1}}},
        {16, 4, "P0-3", {}, {{0, 4}}, {}},
        {18, 1, "P2", {}, {{2, 1}}, {}},
        {20, 11, "S19-29", {{19 * L, 11 * L}}, {}, {}},
        {19, 2, "P3 S19", {{19 * L, L}}, {{3, 1}}, {}},
        {15, 19, "S15 P0-3 S19-29 Q0-1 S32", {{15 * L, L}, {19 * L, 11 * L}, {32 * L, L}}, {{0, 4}}, {{0, 2}}},
        {32, 69, "Q1 S32-99", {{32 * L, 68 * L}}, {}, {{1, 1}}},
        {100, 1, "S99", {{99 * L, L}}, {}, {}},
        {0, 101, "S0-15 P0-3 S19-29 Q0-1 S32-99", {{0, 16 * L}, {19 * L, 11 * L}, {32 * L, 68 * L}}, {{0, 4}}, {{0, 2}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "getlbs(" << c.lb << ", " << c.count << ")");
        src.calls.clear();
        p.calls.clear();
        q.calls.clear();
        EXPECT_EQ(readblocks(s, c.lb, c.count), expand(c.blocks));
        EXPECT_EQ(src.calls, c.reads);
        EXPECT_EQ(p.calls, c.pcalls);
        EXPECT_EQ(q.calls, c.qcalls);
    }
}

namespace {

// Address space for a getlbs of 4 GiB without 4 GiB of memory: a PROT_NONE
// reservation of which only the first `writable` bytes can be written. The
// store merely advances its pointer through it; the fakes write at most
// the first bytes (the reader has a small writecap), so a stray write
// anywhere else would fault rather than pass unnoticed.
class reservation {
public:
    reservation(uint64_t bytes, size_t writable) : size(bytes)
    {
        void* m = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return;
        if (mprotect(m, writable, PROT_READ | PROT_WRITE) != 0) {
            munmap(m, size);
            return;
        }
        base = static_cast<unsigned char*>(m);
        std::memset(base, untouched, writable);
    }
    ~reservation()
    {
        if (base)
            munmap(base, size);
    }
    reservation(const reservation&) = delete;
    reservation& operator=(const reservation&) = delete;

    unsigned char* base = nullptr;
    uint64_t size;
};

} // namespace

TEST(store, sourcerunspast4gib)
{
    // A source run of up to floor(4 294 967 295 / L) blocks is one read; a
    // longer one is read in order, in reads of that many blocks and the
    // rest.
    const uint64_t L = blocksize;
    const uint32_t most = 2097151; // floor(4 294 967 295 / 2048)
    reservation buf((uint64_t(most) + 6) * L, 4 * L);
    if (!buf.base)
        GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    // The blocks where a second read begins can be written too (from the
    // page that holds the first of them).
    const uint64_t from = uint64_t(most) * L / 4096 * 4096;
    ASSERT_EQ(0, mprotect(buf.base + from, 3 * L + 4096, PROT_READ | PROT_WRITE));
    const geometry g = geo(3000001);
    fakesrc src;
    src.writecap = blocksize; // only each read's first block is stored
    fakeseq p('P', 1);

    {
        store s(&src, &g);
        s.getlbs(0, most, buf.base);
        EXPECT_EQ(src.calls, (std::vector<span>{{0, 4294965248u}}));
        EXPECT_EQ(blockname(buf.base), "S0");

        src.calls.clear();
        s.getlbs(0, most + 1, buf.base);
        EXPECT_EQ(src.calls, (std::vector<span>{{0, 4294965248u}, {4294965248u, 2048}}));
        EXPECT_EQ(blockname(buf.base + uint64_t(most) * L), "S" + std::to_string(most));
    }

    // After a sequence: the run that follows is what counts.
    std::memset(buf.base, untouched, 4 * L);
    src.calls.clear();
    store s(&src, &g);
    s.place(0, 1, &p);
    s.getlbs(0, most + 1, buf.base);
    EXPECT_EQ(p.calls, (std::vector<span>{{0, 1}}));
    EXPECT_EQ(src.calls, (std::vector<span>{{L, 4294965248u}}));
    EXPECT_EQ(blocknames(buf.base, 2), expand("P0 S1"));

    p.calls.clear();
    src.calls.clear();
    s.getlbs(0, most + 2, buf.base);
    EXPECT_EQ(p.calls, (std::vector<span>{{0, 1}}));
    EXPECT_EQ(src.calls, (std::vector<span>{{L, 4294965248u}, {L + 4294965248u, 2048}}));
    EXPECT_EQ(blockname(buf.base + uint64_t(most + 1) * L), "S" + std::to_string(most + 1));
}

TEST(store, sourceoffsetsbeyond4gib)
{
    const geometry g = geo(3000010);
    const struct {
        int32_t delta; // growth of P, placed over source 16..18
        uint32_t lb;   // where source block 3 000 000 then lies
    } cases[] = {{0, 3000000}, {+1, 3000001}, {+2, 3000002}, {-1, 2999999}, {-3, 2999997}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "delta " << c.delta);
        fakesrc src;
        store s(&src, &g);
        fakeseq p('P', 3);
        s.place(16, 3, &p);
        if (c.delta)
            grow(s, p, c.delta);
        EXPECT_EQ(s.maplb(3000000), c.lb);
        EXPECT_EQ(readblocks(s, c.lb, 2), expand("S3000000-3000001"));
        EXPECT_EQ(src.calls, (std::vector<span>{{6144000000u, 2u * blocksize}}));
    }
}

TEST(store, failuresduringgetlbs)
{
    const geometry g = geo(100);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 3), q('Q', 2);
    s.place(16, 3, &p);
    s.place(30, 2, &q);

    // A failed source read: what came before it is written, nothing after.
    src.failat = 0;
    std::vector<unsigned char> buf = fresh(15);
    EXPECT_THROW(s.getlbs(17, 15, buf.data()), error_io);
    EXPECT_EQ(blocknames(buf.data(), 2), expand("P1-2"));
    EXPECT_EQ(blockname(buf.data() + 13 * blocksize), "untouched");
    EXPECT_EQ(blockname(buf.data() + 14 * blocksize), "untouched");
    EXPECT_EQ(p.calls, (std::vector<span>{{1, 2}}));
    EXPECT_TRUE(q.calls.empty());
    EXPECT_EQ(src.calls.size(), 1u);

    {
        fakesrc bad;
        bad.failat = 0;
        store empty(&bad, &g);
        unsigned char one[blocksize];
        EXPECT_THROW(empty.getlbs(3, 1, one), error_io);
    }

    // A sequence's exception passes through unchanged.
    src.failat = -1;
    p.calls.clear();
    q.fails = true;
    buf = fresh(15);
    EXPECT_THROW(s.getlbs(17, 15, buf.data()), std::runtime_error);
    EXPECT_EQ(blocknames(buf.data(), 15), expand("P1-2 S19-29 untouched untouched"));
    EXPECT_EQ(q.calls, (std::vector<span>{{0, 2}}));
}

TEST(store, notenoughspaceintheimage)
{
    const struct {
        uint32_t volspace, blocks;
        bool fits;
    } appends[] = {
        {0xFFFFFFFFu, 0, true},  {0xFFFFFFFFu, 1, false}, {0xFFFFFFFAu, 5, true},
        {0xFFFFFFFAu, 6, false}, {0, 0xFFFFFFFFu, true},  {1, 0xFFFFFFFFu, false},
    };
    for (auto& c : appends) {
        SCOPED_TRACE(testing::Message() << "V " << c.volspace << ", append " << c.blocks);
        const geometry g = geo(c.volspace);
        fakesrc src;
        store s(&src, &g);
        fakeseq a('A', c.blocks);
        if (c.fits) {
            EXPECT_EQ(s.append(&a), c.volspace);
            EXPECT_EQ(s.lbcnt(), c.volspace + c.blocks);
            continue;
        }
        EXPECT_EQ(invalidmsg([&] { s.append(&a); }), nospace);
        EXPECT_EQ(s.lbcnt(), c.volspace);
        a.n = 0; // not entered: the same sequence can still be appended
        EXPECT_EQ(s.append(&a), c.volspace);
    }

    // resize: P over 16..18, then A (2 blocks) appended at V, 13 blocks
    // short of 2^32 - 1.
    const geometry g = geo(0xFFFFFFF0u);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 3), a('A', 2);
    s.place(16, 3, &p);
    s.append(&a);
    ASSERT_EQ(s.lbcnt(), 0xFFFFFFF2u);
    for (int32_t delta : {14, 0x7FFFFFFF}) {
        EXPECT_EQ(invalidmsg([&] { s.resize(&p, delta); }), nospace) << delta;
        EXPECT_EQ(s.lbof(&a), 0xFFFFFFF0u) << delta; // nothing moved
        EXPECT_EQ(s.lbof(&p), 16u);
    }
    grow(s, p, 13);
    EXPECT_EQ(s.lbof(&a), 0xFFFFFFFDu);
    EXPECT_EQ(s.lbcnt(), 0xFFFFFFFFu);
    EXPECT_EQ(invalidmsg([&] { s.resize(&p, 1); }), nospace);
    EXPECT_EQ(invalidmsg([&] { s.resize(&a, 1); }), nospace);
    fakeseq b('B', 1), z('Z', 0);
    EXPECT_EQ(invalidmsg([&] { s.append(&b); }), nospace);
    EXPECT_EQ(s.append(&z), 0xFFFFFFFFu);
    grow(s, p, -1); // shrinking is never refused
    EXPECT_EQ(s.lbof(&a), 0xFFFFFFFCu);
    EXPECT_EQ(s.lbof(&z), 0xFFFFFFFEu);
    EXPECT_EQ(s.lbcnt(), 0xFFFFFFFEu);
}

// Many overlays placed out of source order, appended, grown and shrunk at
// random, against the map computed afresh after every step: each overlay
// starts where the source blocks and sequences before it end.
TEST(store, manyoverlaysagainstafreshmap)
{
    const uint32_t V = 4000;
    const geometry g = geo(V);
    std::mt19937 rnd(7);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        fakesrc src;
        store s(&src, &g);
        std::vector<std::unique_ptr<fakeseq> > seqs;
        std::vector<uint32_t> srclb, srccnt; // V, 0 for appended ones
        // Placed runs of 1..3 blocks every 10 source blocks, in shuffled order.
        std::vector<uint32_t> at;
        for (uint32_t b = 5; b + 3 < V; b += 10)
            at.push_back(b);
        std::shuffle(at.begin(), at.end(), rnd);
        for (uint32_t b : at) {
            const uint32_t n = 1 + rnd() % 3;
            seqs.emplace_back(new fakeseq(char('a' + seqs.size() % 26), n));
            s.place(b, n, seqs.back().get());
            srclb.push_back(b);
            srccnt.push_back(n);
        }
        for (int step = 0; step < 300; ++step) {
            // Asked before each change, so that an answer kept from before
            // it would show below.
            s.maplb(V - 1);
            if (rnd() % 3 == 0) {
                seqs.emplace_back(new fakeseq('A', rnd() % 4));
                s.append(seqs.back().get());
                srclb.push_back(V);
                srccnt.push_back(0);
            } else {
                fakeseq& q = *seqs[rnd() % seqs.size()];
                const int32_t d = int32_t(rnd() % 5) - int32_t(std::min<uint32_t>(q.n, 2));
                grow(s, q, d);
            }
            if (step % 30 != 29 && round != 0)
                continue;
            // The fresh map: placed ones by source block, then appended ones.
            std::vector<size_t> order(seqs.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return srclb[a] < srclb[b]; });
            std::vector<std::pair<uint32_t, uint64_t> > after; // source block, where it lies
            uint64_t lb = 0, from = 0, last = 0; // last: where source block V - 1 lies
            bool seen = false;
            for (size_t i : order) {
                if (srclb[i] == V && !seen) {
                    last = lb + (V - 1 - from);
                    seen = true;
                }
                lb += srclb[i] - from;
                ASSERT_EQ(s.lbof(seqs[i].get()), lb) << "overlay " << i;
                if (srccnt[i] != 0)
                    after.push_back({srclb[i] + srccnt[i], lb + seqs[i]->n});
                lb += seqs[i]->n;
                from = srclb[i] + srccnt[i];
            }
            ASSERT_EQ(s.maplb(V - 1), seen ? last : lb + (V - 1 - from));
            for (const auto& a : after)
                ASSERT_EQ(s.maplb(a.first), a.second) << a.first;
            ASSERT_EQ(s.lbcnt(), lb + (V - from));
        }
        // Every block once, in runs of 7, names the overlay or source block
        // the fresh map puts there.
        std::vector<std::string> want;
        std::vector<size_t> order(seqs.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return srclb[a] < srclb[b]; });
        uint32_t from = 0;
        for (size_t i : order) {
            for (uint32_t b = from; b < srclb[i]; ++b)
                want.push_back("S" + std::to_string(b));
            for (uint32_t k = 0; k < seqs[i]->n; ++k)
                want.push_back(seqs[i]->id + std::to_string(k));
            from = srclb[i] + srccnt[i];
        }
        for (uint32_t b = from; b < V; ++b)
            want.push_back("S" + std::to_string(b));
        ASSERT_EQ(want.size(), s.lbcnt());
        std::vector<std::string> got;
        for (uint32_t lb = 0; lb < s.lbcnt(); lb += 7) {
            std::vector<std::string> part = readblocks(s, lb, std::min<uint32_t>(7, s.lbcnt() - lb));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, want);
    }
}

// Two sets of edits over one store's placed sequences (images that share a
// loaded tree): a keeper holds one while the store serves the other, and a
// swap serves each as it was, also a sequence of the kept tail whose slot
// the appended ones before it moved.
TEST(store, editsswappedwithakeeper)
{
    const geometry g = geo(50);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 2), t('T', 3), a('A', 3), b('B', 2);
    s.place(10, 2, &p);
    s.keeptail(40, 60);
    s.place(57, 3, &t);
    store keeper(&src, &g);
    keeper.copyedits(s);
    s.swapedits(keeper); // the keeper holds the store as placed
    EXPECT_EQ(s.append(&a), 40u);
    EXPECT_EQ(s.append(&b), 43u);
    grow(s, p, +1);
    const std::vector<std::string> edited = readblocks(s, 38, 28);
    EXPECT_EQ(s.lbof(&t), 63u);
    s.swapedits(keeper);
    EXPECT_EQ(s.lbcnt(), 60u);
    EXPECT_EQ(s.lbof(&t), 57u);
    EXPECT_EQ(s.lbof(&p), 10u);
    EXPECT_EQ(readblocks(s, 38, 22), expand("S38-56 T0-2"));
    s.swapedits(keeper);
    EXPECT_EQ(s.lbof(&t), 63u);
    EXPECT_EQ(s.lbof(&b), 44u);
    EXPECT_EQ(readblocks(s, 38, 28), edited);
    // Copying edits with a layout deferred is refused.
    store other(&src, &g);
    s.defer(&a, 1);
    EXPECT_THROW(other.copyedits(s), error_internal);
    s.flush();
}

// A hybrid image's tail: source blocks [40, 60) of a 50-block volume in a
// 60-block source (the volume's last blocks and data after it) stay after
// every appended sequence, with T laid over the last three; the volume's
// end follows the growth before the tail.
TEST(store, keptailfollowsappended)
{
    const geometry g = geo(50);
    fakesrc src;
    store s(&src, &g);
    fakeseq p('P', 2), t('T', 3), a('A', 3), b('B', 2);
    s.place(10, 2, &p);
    s.keeptail(40, 60);
    s.place(57, 3, &t);
    EXPECT_EQ(s.lbcnt(), 60u);
    EXPECT_EQ(s.volend(), 50u);
    EXPECT_EQ(s.append(&a), 40u);
    EXPECT_EQ(s.append(&b), 43u);
    EXPECT_EQ(s.lbcnt(), 65u);
    EXPECT_EQ(s.volend(), 55u);
    EXPECT_EQ(s.maplb(40), 45u);
    EXPECT_EQ(s.maplb(56), 61u);
    EXPECT_EQ(s.lbof(&t), 62u);
    EXPECT_EQ(readblocks(s, 38, 27), expand("S38-39 A0-2 B0-1 S40-56 T0-2"));
    grow(s, p, +1);
    EXPECT_EQ(s.lbof(&t), 63u);
    EXPECT_EQ(s.maplb(40), 46u);
    EXPECT_EQ(readblocks(s, 39, 27), expand("S38-39 A0-2 B0-1 S40-56 T0-2"));
    // Taking the last appended out again closes the gap.
    s.unappend(&b);
    EXPECT_EQ(s.lbof(&t), 61u);
    EXPECT_EQ(s.lbcnt(), 64u);
    EXPECT_EQ(readblocks(s, 39, 25), expand("S38-39 A0-2 S40-56 T0-2"));
    // The append point may not lie inside a placed run, nor past V, and
    // nothing may be appended before the tail is set.
    store s2(&src, &g);
    fakeseq q('Q', 2);
    s2.place(30, 4, &q);
    EXPECT_THROW(s2.keeptail(31, 60), error_internal);
    EXPECT_THROW(s2.keeptail(51, 60), error_internal);
    EXPECT_NO_THROW(s2.keeptail(34, 60));
    EXPECT_THROW(s.keeptail(40, 60), error_internal);
}

// Appending before one or many placed overlays of the tail gives the same
// layout (a few step back one by one, more are sorted at the next read).
TEST(store, appendbeforemanytailoverlays)
{
    for (uint32_t n : {1u, 4u, 5u, 7u}) {
        SCOPED_TRACE(n);
        const geometry g = geo(50);
        fakesrc src;
        store s(&src, &g);
        s.keeptail(40, 60);
        std::vector<std::unique_ptr<fakeseq> > tails;
        std::string want = "S39 A0-1";
        for (uint32_t i = 0; i < n; ++i) {
            tails.emplace_back(new fakeseq(char('a' + i), 1));
            s.place(41 + 2 * i, 1, tails.back().get());
        }
        fakeseq a('A', 2);
        EXPECT_EQ(s.append(&a), 40u);
        want += " S40";
        for (uint32_t i = 0; i < n; ++i)
            want += std::string(" ") + char('a' + i) + "0 S" + std::to_string(42 + 2 * i);
        EXPECT_EQ(readblocks(s, 39, 4 + 2 * n), expand(want));
        EXPECT_EQ(s.lbof(tails.back().get()), 42 + 2 * (n - 1) + 1);
    }
}
