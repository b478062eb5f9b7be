// The block map of a sealed image: every range it serves is the store's,
// and the runs it reports as the source's are the source's bytes there.
#include "store/sealedmap.h"

#include "editableiso.h"
#include "store/geometry.h"
#include "store/store.h"
#include "tree/file_impl.h"

#include "isofixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace dravik;

namespace {

typedef std::vector<unsigned char> bytes;

// n bytes in memory, block k of L bytes filled with k + 1 (so a shifted
// block shows), except where the test sets them.
class memreader final : public datasrc {
public:
    memreader(size_t n, uint16_t L) : data(n)
    {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i / L + 1);
    }
    int64_t size() override { return int64_t(data.size()); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        if (fail || off > data.size() || data.size() - off < len)
            return false;
        memcpy(buf, data.data() + off, len);
        return true;
    }
    bytes data;
    bool fail = false;
};

// A store over a source of V blocks in geometry S/L: a sequence placed
// over blocks 3-4 that serves what they hold (kept as the source), one
// over 8-9 grown by a sector that serves other bytes, an added file of
// a size that ends mid-block, and one more sequence appended after it
// (with S > L: zero blocks to sector boundaries).
struct layout {
    layout(uint16_t S, uint16_t L)
        : g{S, L, uint16_t(S / L), V, {}}, src(size_t(V) * L, L), st(&src, &g), same(2, L, 0x04),
          other(2, L, 0xC3), after(3, L, 0x5A), added(size_t(5) * L + 17, L),
          file(&st, &added, L)
    {
        // What fakeseq same serves: both blocks filled with 0x04.
        memset(src.data.data() + size_t(3) * L, 0x04, size_t(2) * L);
        st.place(3, 2, &same);
        st.place(8, 2, &other);
        other.grow(&st, int32_t(S / L)); // growths of placed sequences are whole sectors
        st.append(&file);
        st.append(&after);
    }
    static const uint32_t V = 40;
    geometry g;
    memreader src;
    store st;
    fakeseq same, other, after;
    memreader added;
    file_impl file;
};

class sealed : public testing::TestWithParam<geom> {};

// Every range of the image, and every range but the last block, served by
// the map as the store serves it; each run srcrun reports as the source's
// holds the source's bytes at the offset it gives, runs of both answers
// tile the image, and the placed sequence that serves its source blocks
// unchanged is one such run while the grown one is not.
TEST_P(sealed, servesasthestoreandtellsthesourceruns)
{
    const geom ge = GetParam();
    layout l(ge.S, ge.L);
    const uint16_t L = ge.L;
    const sealedmap m(l.st, &l.src, L);
    const uint32_t n = l.st.lbcnt();
    ASSERT_EQ(m.lbcnt(), n);
    for (uint32_t lb = 0; lb < n; ++lb)
        for (uint32_t count = 1; lb + count <= n; count += count < 4 ? 1 : 7) {
            bytes got(size_t(count) * L, 0xEE);
            ASSERT_TRUE(m.getlbs(lb, count, got.data()));
            ASSERT_EQ(got, served(l.st, L, lb, count)) << lb << "+" << count;
        }
    bytes one(L);
    EXPECT_FALSE(m.getlbs(n, 0, one.data()));
    EXPECT_FALSE(m.getlbs(n - 1, 2, one.data()));
    uint64_t off = 0;
    uint32_t k = 0;
    std::vector<int> kinds;
    for (uint32_t lb = 0; lb < n;) {
        const int32_t r = m.srcrun(lb, &off, &k);
        ASSERT_TRUE(r == 1 || r == 2) << lb;
        ASSERT_TRUE(k >= 1 && lb + k <= n) << lb;
        if (r == 1) {
            ASSERT_LE(off + uint64_t(k) * L, l.src.data.size());
            EXPECT_EQ(served(l.st, L, lb, k), bytes(l.src.data.begin() + off, l.src.data.begin() + off + uint64_t(k) * L)) << lb;
        }
        if (!kinds.empty()) {
            EXPECT_NE(kinds.back(), r) << "two runs of one kind side by side at " << lb;
        }
        kinds.push_back(r);
        lb += k;
    }
    EXPECT_EQ(m.srcrun(n, &off, &k), 0);
    // Blocks 0-7 are the source's (the placed sequence equal to it), then
    // the grown sequence (made), ...
    ASSERT_EQ(m.srcrun(0, &off, &k), 1);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(k, 8u);
    const uint32_t grown = 2 + ge.S / L;
    ASSERT_EQ(m.srcrun(8, &off, &k), 2);
    EXPECT_EQ(k, grown);
    ASSERT_EQ(m.srcrun(8 + grown, &off, &k), 1);
    EXPECT_EQ(off, 10u * L);
    // ... and the blocks of the grown and the appended sequence are all the
    // map holds rendered.
    EXPECT_EQ(m.rendered(), uint64_t(grown + 3) * L);
}

// A failed read of the source or of an added file fails the range and
// nothing else.
TEST_P(sealed, afailedreadfailstherange)
{
    const geom ge = GetParam();
    layout l(ge.S, ge.L);
    const sealedmap m(l.st, &l.src, ge.L);
    bytes buf(size_t(2) * ge.L);
    l.src.fail = true;
    EXPECT_FALSE(m.getlbs(0, 1, buf.data()));
    EXPECT_TRUE(m.getlbs(8, 2, buf.data())) << "rendered blocks read no reader";
    l.src.fail = false;
    l.added.fail = true;
    EXPECT_FALSE(m.getlbs(l.st.lbof(&l.file), 1, buf.data()));
    EXPECT_TRUE(m.getlbs(0, 2, buf.data()));
}

INSTANTIATE_TEST_SUITE_P(geometries, sealed, testing::ValuesIn(geometries),
                         [](const testing::TestParamInfo<geom>& i) {
                             std::string s = name(i.param);
                             s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
                             return "g" + s;
                         });

} // namespace
