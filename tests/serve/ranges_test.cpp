// Range header fields resolved against a length: what the HTTP server
// answers with 200, 206 or 416.
#include "ranges.h"

#include <gtest/gtest.h>

namespace {

using editiso::byterange;
using editiso::parse_ranges;
using editiso::rangeset;

struct rcase {
    const char* header;
    uint64_t size;
    rangeset::kind what;
    std::vector<byterange> ranges;
};

const rcase cases[] = {
    {"", 1000, rangeset::whole, {}},
    {"bytes=0-0", 1000, rangeset::partial, {{0, 0}}},
    {"bytes=0-499", 1000, rangeset::partial, {{0, 499}}},
    {"bytes=500-", 1000, rangeset::partial, {{500, 999}}},
    {"bytes=-200", 1000, rangeset::partial, {{800, 999}}},
    {"bytes=-2000", 1000, rangeset::partial, {{0, 999}}},          // suffix longer than it all
    {"bytes=900-5000", 1000, rangeset::partial, {{900, 999}}},     // end cut to the length
    {"bytes=999-999", 1000, rangeset::partial, {{999, 999}}},
    {"bytes=1000-", 1000, rangeset::unsatisfiable, {}},            // starts at the end
    {"bytes=1000-1005", 1000, rangeset::unsatisfiable, {}},
    {"bytes=-0", 1000, rangeset::unsatisfiable, {}},
    {"bytes=0-", 0, rangeset::unsatisfiable, {}},                  // nothing to serve
    {"bytes=0-9,20-29,-5", 1000, rangeset::partial, {{0, 9}, {20, 29}, {995, 999}}},
    {"bytes= 0-9 , 20-29", 1000, rangeset::partial, {{0, 9}, {20, 29}}},
    {"bytes=0-9,,20-29", 1000, rangeset::partial, {{0, 9}, {20, 29}}},
    {"bytes=0-9,5000-6000", 1000, rangeset::partial, {{0, 9}}},    // the one past the end dropped
    {"bytes=5000-,6000-", 1000, rangeset::unsatisfiable, {}},
    {"bytes=5-2", 1000, rangeset::whole, {}},                      // malformed: ignored
    {"bytes=abc", 1000, rangeset::whole, {}},
    {"bytes=1-2-3", 1000, rangeset::whole, {}},
    {"bytes=-", 1000, rangeset::whole, {}},
    {"bytes=", 1000, rangeset::whole, {}},
    {"items=0-9", 1000, rangeset::whole, {}},                      // not in bytes
    {"bytes=99999999999999999999-", 1000, rangeset::whole, {}},    // overflows
    {"bytes=0-1,2-3,4-5,6-7,8-9", 1000, rangeset::whole, {}},      // more than the limit
    {"bytes=0-1,2-3,4-5,6-7", 1000, rangeset::partial, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
};

TEST(ServeRanges, ResolvedAgainstTheLength)
{
    for (const rcase& c : cases) {
        SCOPED_TRACE(c.header);
        const rangeset r = parse_ranges(c.header, c.size, 4);
        EXPECT_EQ(r.what, c.what);
        ASSERT_EQ(r.ranges.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(r.ranges[i].first, c.ranges[i].first);
            EXPECT_EQ(r.ranges[i].last, c.ranges[i].last);
        }
    }
}

} // namespace

namespace {

// Overlapping and adjacent ranges become one, in ascending order; apart
// ones stay apart.
TEST(ServeRanges, CoalescedSoThatNoByteIsSentTwice)
{
    struct ccase {
        const char* header;
        std::vector<editiso::byterange> ranges;
    };
    const ccase table[] = {
        {"bytes=0-,0-,0-,0-", {{0, 999}}},
        {"bytes=500-599,0-99,100-199", {{0, 199}, {500, 599}}},
        {"bytes=10-20,15-30,-100", {{10, 30}, {900, 999}}},
        {"bytes=0-9,11-20", {{0, 9}, {11, 20}}},
        {"bytes=5-9,0-4,3-3", {{0, 9}}},
    };
    for (const ccase& c : table) {
        SCOPED_TRACE(c.header);
        editiso::rangeset r = editiso::parse_ranges(c.header, 1000, 16);
        editiso::coalesce(&r);
        ASSERT_EQ(r.ranges.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(r.ranges[i].first, c.ranges[i].first);
            EXPECT_EQ(r.ranges[i].last, c.ranges[i].last);
        }
    }
}

} // namespace
