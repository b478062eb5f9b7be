#include "editableiso.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>
#include <new>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <vector>

using namespace dravik;

namespace {

int allocs, releases;
bool failing;

void* countalloc(uint32_t n)
{
    if (failing)
        return nullptr;
    ++allocs;
    return malloc(n);
}

void countrelease(void* p)
{
    ++releases;
    free(p);
}

int handlercalls;
void handler()
{
    // Makes room on the second call, as a handler that frees a cache would.
    if (++handlercalls == 2)
        failing = false;
}

struct hooks : ::testing::Test {
    void SetUp() override
    {
        allocs = releases = handlercalls = 0;
        failing = false;
        setmemfuns(countalloc, countrelease);
    }
    void TearDown() override
    {
        std::set_new_handler(nullptr);
        setmemfuns(nullptr, nullptr);
    }
};

} // namespace

TEST(errors, fixedtexts)
{
    const dravik::reason r = dravik::because(dravik::ix_internal, "a test");
    EXPECT_STREQ(error_badfmt(r).what(), "ISO 9660:1999 Bad Data Format");
    EXPECT_STREQ(error_internal(r).what(), "ISO 9660:1999 Internal Error");
    EXPECT_STREQ(error_unsupfmt(r).what(), "ISO 9660:1999 Unsupported Data Format");
    EXPECT_STREQ(error_io(r).what(), "ISO 9660:1999 I/O Error");
}

TEST_F(hooks, allocationgoesthroughthehooks)
{
    void* p = liballoc(100);
    ASSERT_NE(p, nullptr);
    libfree(p);
    libfree(nullptr);
    EXPECT_EQ(allocs, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(hooks, newretriesthroughthehandlerthenthrows)
{
    failing = true;
    EXPECT_THROW(libnew(8), std::bad_alloc);
    std::set_new_handler(handler);
    void* p = libnew(0); // size 0 is served as 1
    EXPECT_EQ(handlercalls, 2);
    EXPECT_NE(p, nullptr);
    libfree(p);
    std::set_new_handler(nullptr);
    EXPECT_THROW(libnew(size_t(1) << 33), std::bad_alloc) << "sizes beyond 32 bits never succeed";
}

// Runs last in this binary's use of the reserve: it uses the reserve up.
TEST(reserve, servesdisjointblocksuntilfull)
{
    setmemfuns(nullptr, nullptr);
    std::vector<unsigned char*> got;
    while (unsigned char* p = static_cast<unsigned char*>(liballoc(40)))
        got.push_back(p);
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size() * 40, 1024u);
    std::set<unsigned char*> sorted(got.begin(), got.end());
    for (auto it = sorted.begin(); std::next(it) != sorted.end(); ++it)
        EXPECT_GE(*std::next(it) - *it, 40) << "two live allocations overlap";
    for (unsigned char* p : got)
        memset(p, 0xAB, 40);
    EXPECT_EQ(liballoc(1024), nullptr);
    // Releasing reserve memory with hooks installed never reaches the hook.
    setmemfuns(countalloc, countrelease);
    releases = 0;
    libfree(got[0]);
    EXPECT_EQ(releases, 0);
    setmemfuns(nullptr, nullptr);
}
