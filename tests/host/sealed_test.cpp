// Sealed images (editableimgix::seal): many threads reading random block
// runs of sealed images, alone and of a family of machines, get what an
// image opened on its own with the same edits serves read on one thread,
// while other images of the family are opened and edited; edits after the
// seal are refused; the source runs srcrun tells are the source's bytes; a
// host falls back on a library without the inspection mode. Built also
// with ThreadSanitizer over the library's sources (tsan.sealed).
#include "editableiso.h"
#include "edittable.h"
#include "hostutil.h"
#include "isotools.h"
#include "openex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using dravik::datasrc;
using dravik::editableimgix;
using namespace hosttest;

namespace {

const uint32_t X = EDITABLEISO_EXTENDED, I = EDITABLEISO_INSPECT, S = EDITABLEISO_SHARED;
const int threads = 8;
const int readseach = 150;

// The source as the inspection mode takes it: a memsrc, which threads may
// read at once, as a datasrcx.
struct sharedsrc {
    explicit sharedsrc(bytes d) : m(std::move(d)), x(&m) {}
    memsrc m;
    dravik::refusalsrc x;
    const bytes& data() const { return m.data; }
};

// threads threads each reading readseach random runs of 1 to 64 blocks of
// a random one of imgs, each compared with want of that image; the number
// of runs that came back wrong or refused.
int readinparallel(const std::vector<editableimgix*>& imgs, const std::vector<bytes>& want)
{
    std::atomic<int> wrong(0);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            std::minstd_rand rnd(uint32_t(t) * 7919u + 1);
            bytes buf(64 * 2048);
            for (int i = 0; i < readseach; ++i) {
                const size_t k = rnd() % imgs.size();
                const uint32_t n = imgs[k]->lbcnt();
                const uint32_t lb = uint32_t(rnd() % n);
                const uint32_t count = 1 + uint32_t(rnd() % std::min<uint32_t>(64, n - lb));
                if (imgs[k]->getlbs(lb, count, buf.data()) != 1 ||
                    !std::equal(buf.begin(), buf.begin() + size_t(count) * 2048,
                                want[k].begin() + size_t(lb) * 2048))
                    ++wrong;
            }
        });
    for (std::thread& t : ts)
        t.join();
    return wrong.load();
}

class sealed : public testing::TestWithParam<kind> {
protected:
    void SetUp() override
    {
        if (!have(GetParam().tool) || access("/usr/lib/ISOLINUX/isohdpfx.bin", R_OK) != 0)
            GTEST_SKIP() << GetParam().tool << " and isolinux are needed";
        usemalloc();
        src.reset(new sharedsrc(sourceimage(GetParam())));
        ASSERT_FALSE(src->data().empty());
    }
    editableimgix* open(uint32_t flags)
    {
        return static_cast<editableimgix*>(create_editableiso(&src->x, 2048 | X | I | flags));
    }
    // body(img, c, flags) for an image alone (flags 0), then for one of a
    // family (S): each traced, opened and given edits[k] with contents c;
    // a fatal failure ends the test, as it would in a loop of its own.
    template <typename F> void aloneandinafamily(size_t k, F body)
    {
        for (uint32_t flags : {0u, S}) {
            SCOPED_TRACE(flags ? "family" : "alone");
            contents c;
            editableimgix* img = open(flags);
            ASSERT_NE(img, nullptr);
            ASSERT_TRUE(edits[k].apply(img, c, 1));
            body(img, c, flags);
            if (HasFatalFailure())
                return;
        }
    }
    std::unique_ptr<sharedsrc> src;
};

// Each edit in an image of its own, sealed: threads reading it at once
// get what an image opened without the inspection mode serves.
TEST_P(sealed, threadsreadwhatanimageonitsownserves)
{
    for (const namededit& e : edits) {
        SCOPED_TRACE(e.name);
        const bytes want = alone(src->m, e.apply, 1);
        ASSERT_FALSE(want.empty());
        contents c;
        editableimgix* img = open(0);
        ASSERT_NE(img, nullptr);
        ASSERT_TRUE(e.apply(img, c, 1));
        ASSERT_EQ(img->seal(), 1);
        EXPECT_EQ(img->seal(), 1) << "sealed again";
        ASSERT_EQ(img->lbcnt() * size_t(2048), want.size());
        EXPECT_EQ(served(img), want);
        EXPECT_EQ(readinparallel({img}, {want}), 0);
        img->release();
    }
}

// Machines of one family, each with its own edit, sealed: threads reading
// random machines get each one's bytes, while another thread opens further
// images of the family, edits, serves and seals them one at a time.
TEST_P(sealed, familymachinesreadinparallelwhileothersareedited)
{
    const size_t machines = 5, later = std::size(edits);
    std::vector<bytes> want, wantlater;
    for (size_t k = 0; k < machines; ++k)
        want.push_back(alone(src->m, edits[k % std::size(edits)].apply, uint32_t(k + 1)));
    for (size_t k = 0; k < later; ++k)
        wantlater.push_back(alone(src->m, edits[k].apply, uint32_t(100 + k)));
    contents c, clater;
    std::vector<editableimgix*> imgs{open(S)};
    ASSERT_NE(imgs[0], nullptr);
    for (size_t k = 1; k < machines; ++k)
        imgs.push_back(static_cast<editableimgix*>(imgs[0]->openfurther()));
    for (size_t k = 0; k < machines; ++k) {
        ASSERT_NE(imgs[k], nullptr);
        ASSERT_TRUE(edits[k % std::size(edits)].apply(imgs[k], c, uint32_t(k + 1)));
        ASSERT_EQ(imgs[k]->seal(), 1);
    }
    int editorwrong = 0;
    std::thread editor([&] {
        for (size_t k = 0; k < later; ++k) {
            editableimgix* m = static_cast<editableimgix*>(imgs[0]->openfurther());
            if (!m || !edits[k].apply(m, clater, uint32_t(100 + k)) || served(m) != wantlater[k] ||
                m->seal() != 1 || served(m) != wantlater[k])
                ++editorwrong;
            if (m)
                m->release();
        }
    });
    EXPECT_EQ(readinparallel(imgs, want), 0);
    editor.join();
    EXPECT_EQ(editorwrong, 0);
    for (size_t k = 0; k < machines; ++k)
        EXPECT_EQ(served(imgs[k]), want[k]) << "machine " << k;
    for (editableimgix* img : imgs)
        img->release();
}

// After the seal every edit, of the image and of its directories, is
// refused and the image serves what it served; lookups still answer, and
// an unsealed image of the same family still takes edits.
TEST_P(sealed, editsaftersealarerefused)
{
    aloneandinafamily(1, [&](editableimgix* img, contents& c, uint32_t flags) {
        ASSERT_EQ(img->seal(), 1);
        const bytes before = served(img);
        exdir* docs = dirat(img, "docs");
        ASSERT_NE(docs, nullptr) << "lookups answer after the seal";
        ASSERT_NE(docs->lookupfile("big.bin"), nullptr);
        editableimgix::ixdir* root = img->ixroot();
        const struct {
            const char* what;
            bool refused;
        } calls[] = {
            {"addfile", !img->root()->addfile("NEW.TXT;1", when, c.make(10, 1))},
            {"adddir", !img->root()->adddir("NEWDIR", when)},
            {"addfilename", !docs->addfilename("new.txt", when, c.make(10, 2), nullptr)},
            {"adddirname", !docs->adddirname("new dir", when, nullptr)},
            {"replacefile", !docs->replacefile("big.bin", nullptr, c.make(5000, 3))},
            {"removefile", docs->removefile("readme.txt") == 0},
            {"setdate", img->setdate("2030-01-01T00:00:00Z") == 0},
            {"setvolid", img->setvolid("SEALED") == 0},
            {"addsymlinkname", !root || root->addsymlinkname("link", when, "docs", nullptr) == 0},
        };
        for (const auto& k : calls)
            EXPECT_TRUE(k.refused) << k.what;
        EXPECT_EQ(served(img), before);
        if (flags) {
            editableimgix* other = static_cast<editableimgix*>(img->openfurther());
            ASSERT_NE(other, nullptr);
            EXPECT_NE(other->root()->addfile("NEW.TXT;1", when, c.make(10, 1)), nullptr);
            EXPECT_EQ(served(img), before);
            other->release();
        }
        img->release();
    });
}

// The runs srcrun tells tile the image: each one it calls the source's
// holds the source's bytes at its offset, and an image that serves its
// source byte for byte is one such run. Refused before the seal.
TEST_P(sealed, sourcerunsarethesourcesbytes)
{
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "one file added" : "unedited");
        contents c;
        editableimgix* img = open(0);
        ASSERT_NE(img, nullptr);
        if (edited) {
            ASSERT_TRUE(edits[0].apply(img, c, 1));
        }
        uint64_t off = 0;
        uint32_t k = 0;
        EXPECT_EQ(img->srcrun(0, &off, &k), 0) << "before the seal";
        ASSERT_EQ(img->seal(), 1);
        const bytes all = served(img);
        const uint32_t n = img->lbcnt();
        uint64_t fromsource = 0;
        for (uint32_t lb = 0; lb < n; lb += k) {
            const int32_t r = img->srcrun(lb, &off, &k);
            ASSERT_TRUE((r == 1 || r == 2) && k >= 1 && k <= n - lb) << lb;
            if (r != 1)
                continue;
            ASSERT_LE(off + uint64_t(k) * 2048, src->data().size());
            ASSERT_TRUE(std::equal(all.begin() + size_t(lb) * 2048, all.begin() + size_t(lb + k) * 2048,
                                   src->data().begin() + off))
                << "run at " << lb;
            fromsource += k;
        }
        EXPECT_EQ(img->srcrun(n, &off, &k), 0);
        if (GetParam().identical && !edited) {
            ASSERT_EQ(img->srcrun(0, &off, &k), 1);
            EXPECT_EQ(off, 0u);
            EXPECT_EQ(k, n);
        }
        // Most of an image is its source's blocks where they were.
        EXPECT_GT(fromsource, n / 2);
        img->release();
    }
}

// Hooks that fail every request from failfrom on.
unsigned long requests = 0, failfrom = ~0ul;
void* EDITABLEISO_CALL failingalloc(uint32_t n)
{
    return requests++ >= failfrom ? nullptr : malloc(n ? n : 1);
}

// A seal that runs out of memory is refused and changes nothing: the image
// serves what it served and still takes edits; with enough memory it seals.
TEST_P(sealed, asealwithoutmemoryisrefused)
{
#ifdef HOSTTEST_LIBRARY_USES_NEW
    GTEST_SKIP() << "the library built in takes its memory from operator new, not the hooks";
#endif
    aloneandinafamily(2, [&](editableimgix* img, contents&, uint32_t) {
        setmemfuns(failingalloc, freehook);
        failfrom = requests;
        EXPECT_EQ(img->seal(), 0);
        failfrom = ~0ul;
        const char* why = nullptr;
        EXPECT_EQ(dravik::ix_memory, img->reason(&why));
        EXPECT_STREQ("memory ran out", why);
        uint64_t off = 0;
        uint32_t n = 0;
        EXPECT_EQ(img->srcrun(0, &off, &n), 0) << "not sealed";
        EXPECT_NE(img->root()->adddir("BETWEEN", when), nullptr) << "still edited after a refused seal";
        const bytes before = served(img);
        unsigned long k = 0;
        for (; k < 100000; ++k) {
            failfrom = requests + k;
            const int32_t r = img->seal();
            failfrom = ~0ul;
            if (r == 1)
                break;
            ASSERT_EQ(served(img), before) << "after a refused seal at request " << k;
        }
        usemalloc();
        EXPECT_GT(k, 0u) << "the seal took no memory: the failures tested nothing";
        EXPECT_EQ(served(img), before);
        EXPECT_EQ(img->root()->adddir("AFTER", when), nullptr) << "sealed at last";
        img->release();
    });
}

// A seal whose read of the source fails is refused with the reason, and
// changes nothing; with the source back it seals.
TEST_P(sealed, afailedreadsayswhy)
{
    aloneandinafamily(2, [&](editableimgix* img, contents&, uint32_t) {
        const bytes before = served(img), whole = src->m.data;
        // The seal reads the source blocks that the descriptors replace.
        src->m.data.resize(16 * 2048);
        EXPECT_EQ(0, img->seal());
        const char* why = nullptr;
        EXPECT_EQ(dravik::ix_read, img->reason(&why));
        EXPECT_NE(std::string::npos, std::string(why).find("could not be read")) << why;
        src->m.data = whole;
        EXPECT_EQ(served(img), before);
        EXPECT_NE(img->root()->adddir("BETWEEN", when), nullptr) << "still edited after a refused seal";
        EXPECT_EQ(1, img->seal());
        img->release();
    });
}

INSTANTIATE_TEST_SUITE_P(sources, sealed, testing::ValuesIn(editsources),
                         [](const testing::TestParamInfo<kind>& i) { return testname(i.param); });

// A library of before the inspection mode, as a host sees it: the flag is
// an unknown bit.
dravik::editableimg* EDITABLEISO_CALL oldcreate(datasrc* src, uint32_t blocksize)
{
    return (blocksize & EDITABLEISO_INSPECT) ? nullptr : create_editableiso(src, blocksize);
}

// opensealable takes the inspection mode where the library has it (and
// the image seals), and falls back on the shared or extended mode where it
// does not, the image serving the same bytes.
TEST(sealedprobe, fallsbackonanolderlibrary)
{
    if (!have("genisoimage"))
        GTEST_SKIP() << "genisoimage is needed";
    usemalloc();
    memsrc plain(sourceimage(editsources[1]));
    ASSERT_FALSE(plain.data.empty());
    dravik::refusalsrc src(&plain);
    for (bool shared : {false, true})
        for (dravik::createfn create : {dravik::createfn(create_editableiso), dravik::createfn(oldcreate)}) {
            SCOPED_TRACE(std::string(shared ? "shared, " : "") + (create == oldcreate ? "older" : "this"));
            editableimgix* ix = nullptr;
            dravik::editableimgsh* sh = nullptr;
            editableimgex* ex = nullptr;
            dravik::editableimg* img = dravik::opensealable(create, &src, 2048, shared, &ix, &sh, &ex);
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(ix != nullptr, create != oldcreate);
            EXPECT_EQ(sh != nullptr, shared);
            ASSERT_NE(ex, nullptr);
            contents c;
            ASSERT_TRUE(edits[0].apply(ex, c, 1));
            const bytes want = served(img);
            if (ix) {
                ASSERT_EQ(ix->seal(), 1);
                EXPECT_EQ(served(img), want);
            }
            img->release();
        }
}

} // namespace
