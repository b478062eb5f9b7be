// Added files: the host's reader seen as a run of logical blocks.
#include "tree/file_impl.h"

#include "editableiso.h"
#include "store/geometry.h"
#include "store/lbseq.h"
#include "store/store.h"
#include "runtime/errors.h"

#include "isofixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace dravik;

namespace {

// The byte a reader holds at offset o.
unsigned char at(uint64_t o)
{
    return static_cast<unsigned char>(o * 31 + (o >> 11) + 1);
}

// A reader of a given size whose contents are at(offset). It records every
// call; a read longer than cap is recorded and answered without storing
// anything, so that huge requests can be checked without huge buffers.
class fakesrc final : public datasrc {
public:
    explicit fakesrc(int64_t n, uint32_t most = 1u << 20) : bytes(n), cap(most) {}
    int64_t size() override
    {
        ++sizecalls;
        return bytes;
    }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        reads.push_back({offset, len});
        if (fail)
            return false;
        if (len <= cap)
            for (uint32_t i = 0; i < len; ++i)
                static_cast<unsigned char*>(buf)[i] = at(offset + i);
        return true;
    }

    int64_t bytes;
    uint32_t cap;
    bool fail = false;
    int sizecalls = 0;
    std::vector<std::pair<uint64_t, uint32_t> > reads;
};

class nosrc final : public datasrc {
public:
    int64_t size() override { return 0; }
    bool read(uint64_t, void*, uint32_t) override { return false; }
};

struct fixture {
    nosrc image;
    geometry geo{2048, 2048, 1, 100, {}};
    store st{&image, &geo};
};

typedef std::vector<std::pair<uint64_t, uint32_t> > readlist;

TEST(file, blocksandpad)
{
    const uint32_t B = 2048;
    const struct {
        uint16_t bsize;
        int64_t size;
        uint32_t blocks;
    } cases[] = {
        {B, 0, 0},          {B, 1, 1},          {B, B - 1, 1},     {B, B, 1},
        {B, B + 1, 2},      {B, 3 * B - 10, 3}, {B, 3 * B, 3},     {512, 513, 2},
        {512, 1024, 2},     {32768, 1, 1},      {32768, 32769, 2},
        {B, 0xFFFFFFFFll, 2097152},             // the largest size addfile accepts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bsize) + " " + std::to_string(c.size));
        fixture fx;
        fakesrc src(c.size);
        const file_impl f(&fx.st, &src, c.bsize);
        EXPECT_EQ(c.blocks, f.lbcnt());
        EXPECT_EQ(uint32_t(c.size), f.length());
        EXPECT_TRUE(src.reads.empty());
    }
}

TEST(file, sizeaskedonce)
{
    fixture fx;
    fakesrc src(5000);
    file_impl f(&fx.st, &src, 2048);
    src.bytes = 100000;
    EXPECT_EQ(3u, f.lbcnt());
    EXPECT_EQ(5000u, f.length());
    unsigned char buf[3 * 2048];
    f.getlbs(0, 3, buf);
    EXPECT_EQ(1, src.sizecalls);
    EXPECT_EQ((readlist{{0, 5000}}), src.reads);
}

TEST(file, onereadperrequest)
{
    const uint32_t B = 2048;
    const struct {
        int64_t size;
        uint32_t lb, count;
        uint64_t offset;
        uint32_t len; // bytes read; the rest of count blocks must be zero
    } cases[] = {
        {1, 0, 1, 0, 1},
        {B, 0, 1, 0, B},
        {B + 1, 0, 1, 0, B},
        {B + 1, 0, 2, 0, B + 1},
        {B + 1, 1, 1, B, 1},
        {3 * B - 10, 2, 1, 2 * B, B - 10},
        {3 * B - 10, 1, 2, B, 2 * B - 10},
        {3 * B - 10, 1, 1, B, B},
        {3 * B - 10, 0, 3, 0, 3 * B - 10},
        {3 * B, 2, 1, 2 * B, B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.lb) + " count " +
                     std::to_string(c.count));
        fixture fx;
        fakesrc src(c.size);
        file_impl f(&fx.st, &src, B);
        std::vector<unsigned char> buf(size_t(c.count) * B + 1, 0xEE);
        f.getlbs(c.lb, c.count, buf.data());
        EXPECT_EQ((readlist{{c.offset, c.len}}), src.reads);
        for (uint32_t i = 0; i < c.len; ++i)
            ASSERT_EQ(at(c.offset + i), buf[i]) << "byte " << i;
        for (uint32_t i = c.len; i < c.count * B; ++i)
            ASSERT_EQ(0, buf[i]) << "byte " << i;
        EXPECT_EQ(0xEE, buf.back()) << "written past the request";
    }
}

TEST(file, longruns)
{
    // A run of up to floor((2^32 - 1) / B) blocks is one read; a longer one
    // is read in order in reads of that many blocks, the last of the rest.
    // The file has 2^40 bytes, so that no request here reaches its last
    // block.
    const struct {
        uint16_t bsize;
        uint32_t count;
        size_t reads;
    } cases[] = {
        {2048, 2097151, 1}, {2048, 2097152, 2}, {2048, 2097151 * 3 + 5, 4},
        {32768, 131071, 1}, {32768, 131072, 2}, {512, 8388607, 1},
        {512, 8388608, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bsize) + " " + std::to_string(c.count));
        fixture fx;
        fakesrc src(int64_t(1) << 40, 0);
        file_impl f(&fx.st, &src, c.bsize);
        unsigned char buf[1];
        f.getlbs(0, c.count, buf);
        const uint32_t most = 0xFFFFFFFFu / c.bsize * c.bsize;
        ASSERT_EQ(c.reads, src.reads.size());
        uint64_t at = 0;
        for (size_t i = 0; i < src.reads.size(); ++i) {
            EXPECT_EQ(at, src.reads[i].first) << "read " << i;
            if (i + 1 < src.reads.size()) {
                EXPECT_EQ(most, src.reads[i].second) << "read " << i;
            }
            at += src.reads[i].second;
        }
        EXPECT_EQ(uint64_t(c.count) * c.bsize, at);
    }
}

TEST(file, failedreadisplainexception)
{
    fixture fx;
    fakesrc src(3000);
    src.fail = true;
    file_impl f(&fx.st, &src, 2048);
    std::vector<unsigned char> buf(2 * 2048, 0xEE);
    try {
        f.getlbs(0, 2, buf.data());
        ADD_FAILURE() << "a failed read was accepted";
    } catch (const std::exception& e) {
        EXPECT_TRUE(typeid(e) == typeid(std::exception)) << typeid(e).name();
    }
    EXPECT_EQ(1u, src.reads.size());
    EXPECT_EQ(0xEE, buf.back()) << "the tail was zero-filled after a failed read";
}

TEST(file, unknownsize)
{
    fixture fx;
    fakesrc src(INT64_MAX);
    try {
        file_impl f(&fx.st, &src, 2048);
        ADD_FAILURE() << "an unknown size was accepted";
    } catch (const std::exception& e) {
        EXPECT_TRUE(typeid(e) == typeid(error_io)) << typeid(e).name();
    }
}

TEST(file, toolarge)
{
    // Refused when the size holds 2^32 - 1 whole blocks or more.
    const int64_t B = 2048, limit = 0xFFFFFFFFll * B;
    const struct {
        int64_t size;
        bool refused;
    } cases[] = {
        {limit - 1, false}, {limit, true}, {limit + B, true}, {INT64_MAX - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        fixture fx;
        fakesrc src(c.size);
        try {
            file_impl f(&fx.st, &src, uint16_t(B));
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(0xFFFFFFFFu, f.lbcnt());
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ("the file is too large", e.what());
        }
    }
}

TEST(file, firstlbfollowsthestore)
{
    fixture fx;
    fakeseq before(2, 2048);
    fx.st.append(&before);
    fakesrc src(5000);
    file_impl f(&fx.st, &src, 2048);
    const uint32_t lb = fx.st.append(&f);
    EXPECT_EQ(102u, lb);
    EXPECT_EQ(102u, f.firstlb());
    // The sequence before it grows: the file moves and says so.
    before.grow(&fx.st, 5);
    EXPECT_EQ(fx.st.lbof(&f), f.firstlb());
    EXPECT_EQ(107u, f.firstlb());
    EXPECT_EQ(110u, fx.st.lbcnt());
}

TEST(file, servedthroughthestore)
{
    // The store hands the file's blocks to getlbs counted from its first.
    fixture fx;
    fakesrc src(2 * 2048 + 100);
    file_impl f(&fx.st, &src, 2048);
    fx.st.append(&f);
    std::vector<unsigned char> buf(2 * 2048);
    fx.st.getlbs(101, 2, buf.data());
    EXPECT_EQ((readlist{{2048, 2048 + 100}}), src.reads);
    EXPECT_EQ(at(2048), buf[0]);
    EXPECT_EQ(at(4195), buf[2147]);
    EXPECT_EQ(0, buf[2148]);
    EXPECT_EQ(0, buf[4095]);
}

} // namespace
