// The second inspection level through the public header and the shared
// library: asking for it, and the extents of entries (a file added at
// 4.5 GiB recorded in several, a small file, a directory) whose blocks, read
// as served, hold the reader's bytes in the order the extents give.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"
#include "openex.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

using dravik::editableimg;
using dravik::editableimgix;
using dravik::editableimgix2;
using dravik::ixextent;
using namespace hosttest;

namespace {

const uint32_t X = EDITABLEISO_EXTENDED, I = EDITABLEISO_INSPECT, S = EDITABLEISO_SHARED,
               I2 = EDITABLEISO_INSPECT2;

// A reader of n bytes whose byte at offset o is a function of o, so that
// a block read from the wrong place of the file shows.
class patternsrc final : public dravik::datasrc {
public:
    explicit patternsrc(uint64_t n) : len(n) {}
    int64_t size() override { return int64_t(len); }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (off > len || len - off < n)
            return false;
        unsigned char* p = static_cast<unsigned char*>(buf);
        for (uint32_t i = 0; i < n; ++i)
            p[i] = at(off + i);
        return true;
    }
    static unsigned char at(uint64_t o) { return static_cast<unsigned char>((o >> 11) * 7 + o % 251); }

private:
    uint64_t len;
};

const kind rock = {"xorriso-rr", "xorriso", "-J", true, false, false};

// The index of the entry called name in d, or count() when none.
uint32_t indexof(editableimgix::ixdir* d, const char* name)
{
    const uint32_t n = d->count();
    for (uint32_t i = 0; i < n; ++i) {
        dravik::ixentry e;
        if (d->entry(i, &e) == 1 && strcmp(e.name, name) == 0)
            return i;
    }
    return n;
}

class extents : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("xorriso"))
            GTEST_SKIP() << "xorriso is needed";
        usemalloc();
        img = sourceimage(rock);
        ASSERT_FALSE(img.empty());
    }

    bytes img;
};

TEST_F(extents, flag)
{
    // The flag goes with the inspection mode; without it the extents are
    // refused as not in this mode.
    struct {
        uint32_t arg;
        bool opens;
    } const cases[] = {
        {2048 | I2, false},
        {2048 | X | I2, false},
        {2048 | X | S | I2, false},
        {2048 | X | I | I2, true},
        {2048 | X | I | S | I2, true},
        {2048 | X | I | I2 | 0x08000000u, false},
    };
    for (const auto& c : cases) {
        memsrc m(img);
        dravik::refusalsrc src(&m);
        editableimg* i = create_editableiso(&src, c.arg);
        EXPECT_EQ(c.opens, i != nullptr) << std::hex << c.arg;
        if (!i)
            continue;
        editableimgix2* ix = static_cast<editableimgix2*>(i);
        EXPECT_EQ(1u, ix->extentcount(ix->ixroot(), 0)) << std::hex << c.arg;
        i->release();
    }
    memsrc m(img);
    dravik::refusalsrc src(&m);
    editableimgix2* ix = static_cast<editableimgix2*>(create_editableiso(&src, 2048 | X | I));
    ASSERT_NE(nullptr, ix);
    EXPECT_EQ(0u, ix->extentcount(ix->ixroot(), 0));
    EXPECT_EQ(dravik::ix_mode, ix->reason(nullptr));
    ix->release();
}

TEST_F(extents, placed)
{
    const uint64_t big = (uint64_t(9) << 29) + 1234; // 4.5 GiB and a bit
    for (const uint32_t mode : {2048 | X | I | I2, 2048 | X | I | S | I2}) {
        memsrc m(img);
        dravik::refusalsrc src(&m);
        editableimgix2* ix = static_cast<editableimgix2*>(create_editableiso(&src, mode));
        ASSERT_NE(nullptr, ix);
        patternsrc bigsrc(big), smallsrc(5000);
        editableimgix::ixdir* root = ix->ixroot();
        ASSERT_NE(nullptr, root->addfilename("big.bin", "2026-12-22T12:00:00Z", &bigsrc, nullptr));
        ASSERT_NE(nullptr, root->addfilename("small.bin", "2026-12-22T12:00:00Z", &smallsrc, nullptr));
        const uint32_t L = ix->lbsize();
        struct {
            const char* name;
            uint64_t length;
            uint32_t count; // extents
        } const cases[] = {{"big.bin", big, 2}, {"small.bin", 5000, 1}};
        for (const auto& c : cases) {
            const uint32_t i = indexof(root, c.name);
            ASSERT_LT(i, root->count()) << c.name;
            dravik::ixentry e;
            ASSERT_EQ(1, root->entry(i, &e));
            ASSERT_EQ(c.count, ix->extentcount(root, i)) << c.name;
            uint64_t off = 0;
            std::vector<unsigned char> blk(L);
            for (uint32_t k = 0; k < c.count; ++k) {
                ixextent x = {0, 0, 1};
                ASSERT_EQ(1, ix->extent(root, i, k, &x)) << c.name << " " << k;
                EXPECT_EQ(0u, x.reserved);
                if (k == 0) {
                    EXPECT_EQ(e.firstlb, x.lb);
                }
                // The first and the last block of the extent hold the bytes
                // of the file at the extent's offset.
                const uint64_t nb = (x.length + L - 1) / L;
                for (const uint64_t b : {uint64_t(0), nb - 1}) {
                    ASSERT_EQ(1, ix->getlbs(x.lb + uint32_t(b), 1, blk.data()));
                    const uint64_t at = off + b * L;
                    const uint64_t n = std::min<uint64_t>(L, c.length - at);
                    for (uint64_t j = 0; j < n; ++j)
                        ASSERT_EQ(patternsrc::at(at + j), blk[j]) << c.name << " extent " << k << " @" << at + j;
                }
                off += x.length;
            }
            EXPECT_EQ(c.length, off) << c.name;
            ixextent none = {7, 7, 7};
            EXPECT_EQ(0, ix->extent(root, i, c.count, &none));
            EXPECT_EQ(dravik::ix_notfound, ix->reason(nullptr));
            EXPECT_EQ(7u, none.lb);
        }
        // A directory: one extent, its block and data length.
        const uint32_t d = indexof(root, "isolinux");
        ASSERT_LT(d, root->count());
        dravik::ixentry e;
        ASSERT_EQ(1, root->entry(d, &e));
        ixextent x;
        ASSERT_EQ(1u, ix->extentcount(root, d));
        ASSERT_EQ(1, ix->extent(root, d, 0, &x));
        EXPECT_EQ(e.firstlb, x.lb);
        EXPECT_EQ(e.length, x.length);
        EXPECT_EQ(0u, ix->extentcount(root, root->count()));
        EXPECT_EQ(0u, ix->extentcount(nullptr, 0));
        EXPECT_EQ(0, ix->extent(root, 0, 0, nullptr));
        ix->release();
    }
}

} // namespace
