// Every allocation of an edit refused in turn: each refusal (std::bad_alloc
// out of the edit) leaves every block of the volume, its next unique ID
// and the allocator's blocks as they were; with none refused the edit is
// made. The operator new of this test binary fails the n-th allocation
// once armed, and behaves as usual otherwise.
#include "udf/edit.h"
#include "udf/loader.h"
#include "udf_fixture.h"

#include "filesrc.h"

#include <gtest/gtest.h>
#include <new>
#include <stdlib.h>

namespace {
long armed = -1; // allocations left before the one refused; -1: none
}

void* operator new(size_t n)
{
    if (armed == 0) {
        armed = -1;
        throw std::bad_alloc();
    }
    if (armed > 0)
        --armed;
    if (void* p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

using namespace dravik;
using namespace dravik::udf;
using namespace dravik::udftest;

typedef bool (*edit)(editor&, volume&, appendalloc&);

// Sweeps edit e over volume base; returns how many refusals were seen.
long sweep(const volume& base, edit e)
{
    const auto before = snapshot(base);
    for (long n = 0;; ++n) {
        volume v = base;
        appendalloc a(base.lbcnt() + 10);
        editor ed(&v, &a);
        bool made = false, thrown = false;
        armed = n;
        try {
            made = e(ed, v, a);
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        armed = -1;
        if (!thrown) {
            EXPECT_TRUE(made) << n;
            return n;
        }
        EXPECT_EQ(firstdiff(snapshot(v), before), "") << n;
        EXPECT_EQ(v.nextuid, base.nextuid) << n;
        EXPECT_EQ(v.freedelta, base.freedelta) << n;
        EXPECT_EQ(a.out, 0) << n;
        if (n > 10000) {
            ADD_FAILURE() << "no end";
            return n;
        }
    }
}

TEST(UdfAlloc, EachEditIsWholeOrNotAtAllUnderEveryRefusal)
{
    filesrc src(source("geniso"));
    volume base;
    refusal r;
    ASSERT_TRUE(loadvolume(&src, &base, &r)) << r.why;
    // Fill sub/ to the end of its block: the next addition there moves it.
    uint32_t sub;
    ASSERT_TRUE(lookup(base, "sub", &sub));
    {
        appendalloc a(base.lbcnt());
        editor ed(&base, &a);
        for (int k = 0; base.dirsize(base.nodes[sub]) + 100 <= base.L; ++k) {
            uint32_t n;
            const char* why;
            ASSERT_TRUE(ed.adddir(sub, "filler number " + std::to_string(k) + " of the block", when(),
                                  &n, &why))
                << why;
        }
    }
    const edit edits[] = {
        [](editor& e, volume& v, appendalloc& a) {
            uint32_t n, first;
            const char* w;
            a.take(1, &first);
            a.out = 0;
            return e.addfile(v.root, "autounattend.xml", when(), splitdata(first, 100, v.L), 100, &n, &w);
        },
        [](editor& e, volume& v, appendalloc&) {
            uint32_t n, s;
            const char* w;
            return lookup(v, "sub", &s) &&
                   e.adddir(s, "one more, which moves the directory's data", when(), &n, &w);
        },
        [](editor& e, volume& v, appendalloc& a) {
            uint32_t f, first;
            const char* w;
            a.take(3, &first);
            a.out = 0;
            return lookup(v, "readme.txt", &f) &&
                   e.replace(f, splitdata(first, 5000, v.L), 5000, when(), &w);
        },
        [](editor& e, volume& v, appendalloc&) {
            const char* w;
            return e.remove(v.root, "readme.txt", &w);
        },
    };
    long refusals = 0;
    for (edit e : edits)
        refusals += sweep(base, e);
    EXPECT_GT(refusals, 4); // the sweep reached allocations inside the edits
}

} // namespace
