// Images that share one loaded tree (EDITABLEISO_SHARED): each image of a
// family serves exactly what an image of the same source opened on its own
// serves with the same edits, whatever the other images do in between;
// images go in any order without a leak; a failed allocation while opening
// one or editing one refuses the call and changes nothing.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"
#include "edittable.h"
#include "openex.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

using dravik::editableimg;
using dravik::editableimgex;
using dravik::editableimgsh;
using namespace hosttest;

namespace {

const uint32_t extended = 2048 | EDITABLEISO_EXTENDED;
const uint32_t shared = extended | EDITABLEISO_SHARED;

editableimgex* opened(memsrc& src)
{
    return static_cast<editableimgex*>(create_editableiso(&src, extended));
}

class sharedimages : public testing::TestWithParam<kind> {
protected:
    void SetUp() override
    {
        if (!have(GetParam().tool) || access("/usr/lib/ISOLINUX/isohdpfx.bin", R_OK) != 0)
            GTEST_SKIP() << GetParam().tool << " and isolinux are needed";
        usemalloc();
        src.data = sourceimage(GetParam());
        ASSERT_FALSE(src.data.empty());
    }
    memsrc src;
};

// Every edit in a further image, while the first image carries another
// edit of its own: both serve what images opened on their own serve, read
// whole and read alternately block by block.
TEST_P(sharedimages, furtherimageserveswhatanimageonitsownserves)
{
    const bytes unedited = alone(src, [](editableimgex*, contents&, uint32_t) { return true; }, 0);
    for (const namededit& e : edits) {
        SCOPED_TRACE(e.name);
        const bytes want1 = alone(src, e.apply, 1), want2 = alone(src, e.apply, 2);
        ASSERT_FALSE(want1.empty());
        // The edit shows, and the seeds give different images: equality
        // below cannot come from images that all look alike.
        EXPECT_NE(want1, unedited);
        EXPECT_NE(want1, want2);
        contents c;
        editableimgsh* first = static_cast<editableimgsh*>(create_editableiso(&src, shared));
        ASSERT_NE(first, nullptr);
        editableimgsh* further = first->openfurther();
        ASSERT_NE(further, nullptr);
        EXPECT_EQ(served(further), unedited);
        ASSERT_TRUE(e.apply(first, c, 1));
        EXPECT_EQ(served(further), unedited) << "an edit of the first image reached the further one";
        ASSERT_TRUE(e.apply(further, c, 2));
        EXPECT_EQ(served(first), want1);
        EXPECT_EQ(served(further), want2);
        // Block by block, each read from the other image than the last.
        ASSERT_EQ(first->lbcnt() * size_t(2048), want1.size());
        ASSERT_EQ(further->lbcnt() * size_t(2048), want2.size());
        const uint32_t n = std::max(first->lbcnt(), further->lbcnt());
        bytes blk(2048);
        for (uint32_t lb = 0; lb < n; ++lb) {
            for (editableimgsh* img : {first, further}) {
                const bytes& want = img == first ? want1 : want2;
                if (size_t(lb) * 2048 >= want.size())
                    continue;
                ASSERT_EQ(img->getlbs(lb, 1, blk.data()), 1);
                ASSERT_TRUE(std::equal(blk.begin(), blk.end(), want.begin() + size_t(lb) * 2048))
                    << "block " << lb;
            }
        }
        first->release();
        EXPECT_EQ(served(further), want2) << "the first image released";
        further->release();
    }
}

// Two further images edited in turns, each step of one followed by a step
// of the other, also in the same directories: each ends as an image
// opened on its own given its steps ends, and the files they hand out
// name the same blocks.
TEST_P(sharedimages, interleavededitsstayintheirimage)
{
    contents c;
    editableimgsh* first = static_cast<editableimgsh*>(create_editableiso(&src, shared));
    ASSERT_NE(first, nullptr);
    editableimgsh* imgs[2] = {first->openfurther(), first->openfurther()};
    ASSERT_TRUE(imgs[0] && imgs[1]);
    editableimgex* own[2] = {opened(src), opened(src)};
    ASSERT_TRUE(own[0] && own[1]);
    std::vector<editableimgex::exfile*> handed[2], ownhanded[2];
    for (uint32_t step = 0; step < std::size(edits); ++step)
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(std::string(edits[step].name) + " in image " + std::to_string(k));
            const uint32_t seed = 3 + step * 2 + uint32_t(k);
            ASSERT_TRUE(edits[step].apply(imgs[k], c, seed));
            ASSERT_TRUE(edits[step].apply(own[k], c, seed));
            exdir* docs = dirat(imgs[k], "docs");
            exdir* owndocs = dirat(own[k], "docs");
            ASSERT_TRUE(docs && owndocs);
            handed[k].push_back(docs->lookupfile("big.bin"));
            ownhanded[k].push_back(owndocs->lookupfile("big.bin"));
        }
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(served(imgs[k]), served(own[k])) << "image " << k;
        for (size_t i = 0; i < handed[k].size(); ++i) {
            ASSERT_TRUE(handed[k][i] && ownhanded[k][i]);
            EXPECT_EQ(handed[k][i]->firstlb(), ownhanded[k][i]->firstlb());
            EXPECT_EQ(handed[k][i]->length(), ownhanded[k][i]->length());
        }
    }
    EXPECT_NE(served(imgs[0]), served(imgs[1]));
    for (editableimg* img : {static_cast<editableimg*>(first), static_cast<editableimg*>(imgs[0]),
                             static_cast<editableimg*>(imgs[1]), static_cast<editableimg*>(own[0]),
                             static_cast<editableimg*>(own[1])})
        img->release();
}

// The identifier an addition by name gets follows the tree's interchange
// level as the image stands: an image whose tree an identifier beyond
// level 1 left above it makes identifiers beyond 8.3, while unedited images
// of the same family, before and after it, make 8.3 ones.
TEST_P(sharedimages, additionsbynamefollowtheirimagestreelevel)
{
    const edit byname = [](editableimgex* img, contents& c, uint32_t s) {
        return img->exroot()->addfilename("a name of many letters.text", when, c.make(9, s),
                                          nullptr) != nullptr;
    };
    const edit longid = [&byname](editableimgex* img, contents& c, uint32_t s) {
        return img->root()->addfile("A_LONGER_NAME.TEXTS;1", when, c.make(7, s)) &&
               byname(img, c, s);
    };
    contents c;
    editableimgsh* first = static_cast<editableimgsh*>(create_editableiso(&src, shared));
    ASSERT_NE(first, nullptr);
    editableimgsh* further[2] = {first->openfurther(), first->openfurther()};
    ASSERT_TRUE(further[0] && further[1]);
    ASSERT_TRUE(byname(first, c, 1));
    ASSERT_TRUE(longid(further[0], c, 2));
    ASSERT_TRUE(byname(further[1], c, 3));
    const bytes level1 = alone(src, byname, 1), above = alone(src, longid, 2);
    EXPECT_EQ(served(first), level1);
    EXPECT_EQ(served(further[0]), above);
    EXPECT_EQ(served(further[1]), alone(src, byname, 3));
    for (editableimgsh* img : {further[1], first, further[0]})
        img->release();
}

INSTANTIATE_TEST_SUITE_P(sources, sharedimages, testing::ValuesIn(editsources),
                         [](const testing::TestParamInfo<kind>& i) { return testname(i.param); });

// The hooks' bookkeeping: blocks handed out and not yet returned, and
// allocation request k failing when k is at or past failfrom.
struct counted {
    std::map<void*, uint32_t> live;
    unsigned long requests = 0, failfrom = ~0ul, strays = 0;
};
counted hooks;

void* EDITABLEISO_CALL countalloc(uint32_t n)
{
    if (hooks.requests++ >= hooks.failfrom)
        return nullptr;
    void* p = malloc(n ? n : 1);
    if (p)
        hooks.live[p] = n;
    return p;
}

void EDITABLEISO_CALL countfree(void* p)
{
    if (hooks.live.erase(p) == 0)
        ++hooks.strays;
    else
        free(p);
}

class sharedmemory : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have("genisoimage"))
            GTEST_SKIP() << "genisoimage is needed";
        usemalloc();
        src.data = sourceimage(editsources[1]);
        ASSERT_FALSE(src.data.empty());
        hooks = counted();
        setmemfuns(countalloc, countfree);
    }
    void TearDown() override { usemalloc(); }
    memsrc src;
};

// Three edited images released in each of the six orders: each one left
// serves what it served, and the last release gives every block back.
TEST_F(sharedmemory, releasedinanyorder)
{
    const unsigned orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        {
            contents c;
            editableimgsh* imgs[3];
            imgs[0] = static_cast<editableimgsh*>(create_editableiso(&src, shared));
            ASSERT_NE(imgs[0], nullptr);
            imgs[1] = imgs[0]->openfurther();
            imgs[2] = imgs[1]->openfurther();
            ASSERT_TRUE(imgs[1] && imgs[2]);
            bytes want[3];
            for (uint32_t k = 0; k < 3; ++k) {
                ASSERT_TRUE(edits[k].apply(imgs[k], c, k + 1));
                want[k] = served(imgs[k]);
            }
            for (unsigned i = 0; i < 3; ++i) {
                imgs[order[i]]->release();
                for (unsigned j = i + 1; j < 3; ++j)
                    EXPECT_EQ(served(imgs[order[j]]), want[order[j]]);
            }
        }
        EXPECT_TRUE(hooks.live.empty()) << hooks.live.size() << " blocks kept";
        EXPECT_EQ(hooks.strays, 0u);
    }
}

// The first image of a family over s, given e with seed 1; null when the
// open or the edit is refused.
editableimgsh* editedfirst(memsrc& s, contents& c, const edit& e)
{
    editableimgsh* f = static_cast<editableimgsh*>(create_editableiso(&s, shared));
    if (f && !e(f, c, 1)) {
        f->release();
        f = nullptr;
    }
    return f;
}

// Runs op with the hooks failing from its kth request on, for k = 0, 1,
// ... until it succeeds, calling refused() after each failure; the k at
// which it succeeded (0 when it never did).
template <class Op, class Check> unsigned long undersweep(Op op, Check refused)
{
    for (unsigned long k = 0; k < 100000; ++k) {
        SCOPED_TRACE("failing from request " + std::to_string(k));
        hooks.failfrom = hooks.requests + k;
        const bool ok = op();
        hooks.failfrom = ~0ul;
        if (ok)
            return k;
        refused();
    }
    return 0;
}

// Opening a further image, and a first edit in it, with the hooks failing
// from each request on: refused, the other image and the failed one serve
// what they served, nothing is kept; with enough memory both succeed.
TEST_F(sharedmemory, allocationfailurerefusedcleanly)
{
    contents c;
    editableimgsh* first = editedfirst(src, c, edits[1].apply);
    ASSERT_NE(first, nullptr);
    const bytes want = served(first);
    const size_t held = hooks.live.size();
    editableimgsh* further = nullptr;
    EXPECT_GT(undersweep([&] { return (further = first->openfurther()) != nullptr; },
                         [&] {
                             EXPECT_EQ(hooks.live.size(), held);
                             EXPECT_EQ(served(first), want);
                         }),
              1u)
        << "opening took no memory: the failures tested nothing";
    ASSERT_NE(further, nullptr);
    const bytes unedited = served(further);
    exdir* deep = dirat(further, "docs/sub/deep");
    ASSERT_NE(deep, nullptr);
    memsrc* one = c.make(100 * 2 + 7, 2);
    EXPECT_GT(undersweep([&] { return deep->addfilename("added one.txt", when, one, nullptr); },
                         [&] {
                             EXPECT_EQ(served(further), unedited);
                             EXPECT_EQ(served(first), want);
                         }),
              1u);
    ASSERT_NE(deep->lookupfile("added one.txt"), nullptr);
    EXPECT_TRUE(deep->addfilename("Added Two.bin", when, c.make(5000, 3), nullptr));
    EXPECT_EQ(served(further), alone(src, edits[1].apply, 2));
    EXPECT_EQ(served(first), want);
    further->release();
    first->release();
    EXPECT_TRUE(hooks.live.empty()) << hooks.live.size() << " blocks kept";
    EXPECT_EQ(hooks.strays, 0u);
}

// A further image edited in every way and released gives back every block
// it took while the first image lives, also where directories made get
// copies in a partition's tree; the first serves on unchanged.
TEST_F(sharedmemory, furtherimagegivesbackwhatittook)
{
    for (const kind& k : editsources) {
        SCOPED_TRACE(k.name);
        if (!have(k.tool))
            GTEST_SKIP() << k.tool << " is needed";
        usemalloc();
        memsrc s(sourceimage(k));
        ASSERT_FALSE(s.data.empty());
        hooks = counted();
        setmemfuns(countalloc, countfree);
        contents c;
        editableimgsh* first = editedfirst(s, c, edits[0].apply);
        ASSERT_NE(first, nullptr);
        const bytes want = served(first);
        const size_t held = hooks.live.size();
        for (int round = 0; round < 2; ++round) {
            editableimgsh* further = first->openfurther();
            ASSERT_NE(further, nullptr);
            for (const namededit& e : edits)
                ASSERT_TRUE(e.apply(further, c, 2)) << e.name;
            // The partition's tree is still served: its copies were made.
            if (std::string(k.name) == "xorriso-partition-offset") {
                bytes d(2048);
                ASSERT_EQ(further->getlbs(32, 1, d.data()), 1);
                EXPECT_EQ(d[0], 1) << "the partition's primary descriptor is dropped";
            }
            further->release();
            EXPECT_EQ(hooks.live.size(), held) << "round " << round;
            EXPECT_EQ(served(first), want);
        }
        first->release();
        EXPECT_TRUE(hooks.live.empty());
        EXPECT_EQ(hooks.strays, 0u);
    }
}

// The flag goes with the extended mode only; an image opened with both
// shares, and one of the extended mode alone serves the same.
TEST_F(sharedmemory, flags)
{
    EXPECT_EQ(create_editableiso(&src, 2048 | EDITABLEISO_SHARED), nullptr);
    editableimg* img = create_editableiso(&src, shared);
    editableimg* ex = create_editableiso(&src, extended);
    ASSERT_TRUE(img && ex);
    EXPECT_EQ(served(img), served(ex));
    img->release();
    ex->release();
    EXPECT_TRUE(hooks.live.empty());
}

// Libraries as a host may find them: one that knows the extended mode but
// not sharing, and one that knows neither, each refusing what it does not
// know as this one refuses unknown bits.
editableimg* EDITABLEISO_CALL extendedonly(dravik::datasrc* s, uint32_t blocksize)
{
    return blocksize & EDITABLEISO_SHARED ? nullptr : create_editableiso(s, blocksize);
}
editableimg* EDITABLEISO_CALL plainonly(dravik::datasrc* s, uint32_t blocksize)
{
    return blocksize & ~uint32_t(0xFFFF) ? nullptr : create_editableiso(s, blocksize);
}

// openshared gives the richest mode each library has, and the same bytes.
TEST_F(sharedmemory, probeandfallback)
{
    struct {
        dravik::createfn create;
        bool sh, ex;
    } const libraries[] = {{create_editableiso, true, true}, {extendedonly, false, true},
                           {plainonly, false, false}};
    editableimg* ex = create_editableiso(&src, extended);
    editableimg* plain = create_editableiso(&src, 2048);
    ASSERT_TRUE(ex && plain);
    for (const auto& l : libraries) {
        editableimgsh* sh = reinterpret_cast<editableimgsh*>(1);
        editableimgex* x = reinterpret_cast<editableimgex*>(1);
        editableimg* img = dravik::openshared(l.create, &src, 2048, &sh, &x);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(sh != nullptr, l.sh);
        EXPECT_EQ(x != nullptr, l.ex);
        if (sh) {
            EXPECT_EQ(static_cast<editableimg*>(sh), img);
        }
        if (x) {
            EXPECT_EQ(static_cast<editableimg*>(x), img);
        }
        EXPECT_EQ(served(img), served(l.ex ? ex : plain));
        img->release();
    }
    ex->release();
    plain->release();
}

} // namespace
