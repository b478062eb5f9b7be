// Sizes a source claims are not trusted: a path table size or a directory
// length far beyond what the source really holds makes the library take
// neither that much memory nor one read that long. The sources are sparse
// files of gigabytes that take a few KiB on disk; the hooks keep the
// largest request and the most memory held at once.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <string>

using dravik::editableimg;
using namespace hosttest;

namespace {

const uint32_t L = 2048;
const size_t cap = size_t(64) << 20; // the hooks refuse larger requests

struct hookstate {
    std::map<void*, size_t> live;
    size_t held = 0, peak = 0, largest = 0;
} hs;

void* EDITABLEISO_CALL hookalloc(uint32_t n)
{
    hs.largest = std::max(hs.largest, size_t(n));
    if (n > cap)
        return nullptr;
    void* p = malloc(n != 0 ? n : 1);
    if (p) {
        hs.live[p] = n;
        hs.held += n;
        hs.peak = std::max(hs.peak, hs.held);
    }
    return p;
}

void EDITABLEISO_CALL hookrelease(void* p)
{
    std::map<void*, size_t>::iterator it = hs.live.find(p);
    if (it != hs.live.end()) {
        hs.held -= it->second;
        hs.live.erase(it);
    }
    free(p);
}

// The file reader, keeping its longest read; past virtualfrom bytes it
// keeps each read and stores nothing (the file is zeros there).
class countingsrc final : public dravik::datasrcx {
public:
    explicit countingsrc(const std::string& path) : file(path) {}
    int64_t size() override { return file.size(); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        longest = std::max(longest, len);
        if (off < virtualfrom)
            return file.read(off, buf, len);
        reads.push_back({off, len});
        return true;
    }
    void refused(int32_t, const char*) override {}

    filesrc file;
    uint32_t longest = 0;
    uint64_t virtualfrom = UINT64_MAX;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
};

void both32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = p[7 - i] = static_cast<unsigned char>(v >> (8 * i));
}

class bounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("genisoimage"))
            GTEST_SKIP() << "genisoimage not installed";
        img = sourceimage(plainsource);
        ASSERT_FALSE(img.empty());
        V = le32(pvd() + 80);
        hs = hookstate();
        setmemfuns(hookalloc, hookrelease);
    }

    unsigned char* pvd() { return &img[16 * L]; }

    // Writes img to a file that holds blocks up to V (sparse past img's
    // end) and opens it; what create gives.
    editableimg* open(uint32_t volspace, uint32_t flags = 0)
    {
        both32(pvd() + 80, volspace);
        const std::string path = s.path("claim.iso");
        if (!writefile(path, img) || truncate(path.c_str(), off_t(volspace) * L) != 0)
            return nullptr;
        src.reset(new countingsrc(path));
        return create_editableiso(src.get(), 2048 | flags);
    }

    scratch s;
    bytes img;
    uint32_t V = 0;
    std::unique_ptr<countingsrc> src;
};

TEST_F(bounds, pathtablesize)
{
    // Tables of 4 294 967 295 bytes each, laid after the image where they
    // overlap nothing: refused before anything of that size is allocated
    // or read.
    const uint32_t n = 0xFFFFFFFFu / L + 1;
    both32(pvd() + 132, 0xFFFFFFFFu);
    for (int i = 0; i < 4; ++i) {
        pvd()[140 + i] = static_cast<unsigned char>(V >> (8 * i));
        pvd()[151 - i] = static_cast<unsigned char>((V + n) >> (8 * i));
    }
    EXPECT_EQ(nullptr, open(V + 2 * n));
    EXPECT_LT(hs.largest, size_t(1) << 20);
    EXPECT_LT(src->longest, 1u << 20);
    EXPECT_TRUE(hs.live.empty());
}

TEST_F(bounds, directorylength)
{
    // The first sub-directory of the root claims 256 MiB of zero sectors
    // laid after the image: accepted, read in small steps into memory that
    // does not grow with the claim.
    const uint32_t root = le32(pvd() + 158);
    unsigned char* r = &img[size_t(root) * L];
    r += r[0];     // the parent record
    r += r[0];     // the first entry
    while (r[0] != 0 && (r[25] & 2) == 0)
        r += r[0]; // files before it
    ASSERT_NE(0, r[0]);
    const uint32_t claimed = 256u << 20;
    both32(r + 2, V);
    both32(r + 10, claimed);
    editableimg* e = open(V + claimed / L);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(V + claimed / L, e->lbcnt());
    bytes last(L);
    EXPECT_EQ(1, e->getlbs(e->lbcnt() - 1, 1, last.data()));
    EXPECT_EQ(bytes(L, 0), last);
    EXPECT_LT(hs.largest, size_t(1) << 20);
    EXPECT_LT(hs.peak, size_t(4) << 20);
    EXPECT_LT(src->longest, 1u << 20);
    e->release();
    EXPECT_TRUE(hs.live.empty());
}

// Address space for count blocks without the memory: nothing of it can be
// written, so a write the test does not expect faults.
struct reservation {
    explicit reservation(uint64_t bytes) : size(bytes)
    {
        void* m = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = m == MAP_FAILED ? nullptr : static_cast<unsigned char*>(m);
    }
    ~reservation()
    {
        if (base)
            munmap(base, size);
    }
    reservation(const reservation&) = delete;
    reservation& operator=(const reservation&) = delete;
    uint64_t size;
    unsigned char* base;
};

TEST_F(bounds, sourcerunpast4gib)
{
    // One getlbs over 2 200 000 untouched source blocks (4.2 GiB) past the
    // image's structures: read through in order, in reads below 4 GiB
    // each, before and after sealing.
    const uint32_t n = 2200000;
    editableimg* e = open(V + n, EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT);
    ASSERT_NE(nullptr, e);
    reservation buf(uint64_t(n) * L);
    if (!buf.base)
        GTEST_SKIP() << "cannot reserve 4.2 GiB of address space";
    src->virtualfrom = uint64_t(V) * L;
    auto ix = static_cast<dravik::editableimgix*>(e);
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "unsealed");
        if (sealed) {
            ASSERT_EQ(1, ix->seal());
        }
        src->reads.clear();
        ASSERT_EQ(1, e->getlbs(V, n, buf.base));
        uint64_t at = uint64_t(V) * L;
        for (const auto& r : src->reads) {
            EXPECT_EQ(at, r.first);
            at += r.second;
        }
        EXPECT_EQ(uint64_t(V + n) * L, at);
        EXPECT_GE(src->reads.size(), 2u);
    }
    e->release();
    EXPECT_TRUE(hs.live.empty());
}

} // namespace
