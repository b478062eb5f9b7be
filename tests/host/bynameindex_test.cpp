// Lookups by name on randomised sequences of edits, against a linear walk
// of the directory as served: the rule the library followed before it kept
// an index (the entry called exactly so, else the one entry of the kind
// called so case aside), applied here to the records read back, with each
// record's name from its Rock Ridge NM. Names differ by case, look like
// versions, come from the source, from additions by name and from
// additions by identifier; some files take several extents.
#include "hostutil.h"
#include "openex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace dravik;
using namespace hosttest;

namespace {

typedef editableimgex::exdir exdir;
const char* const when = "2024-03-01T12:00:00Z";

// One record of a directory as served.
struct served_rec {
    std::string id, name;
    bool dir, more;
    uint32_t extent;
};

// The NM name in the system use area of the record at p ("" without one).
std::string nmof(const unsigned char* p)
{
    const unsigned len = p[0], fi = p[32];
    std::string name;
    for (unsigned at = 33 + fi + (fi % 2 == 0 ? 1 : 0); at + 4 <= len;) {
        const unsigned n = p[at + 2];
        if (n < 4 || at + n > len)
            break;
        if (p[at] == 'N' && p[at + 1] == 'M' && n >= 5)
            name.append(reinterpret_cast<const char*>(p + at + 5), n - 5);
        at += n;
    }
    return name;
}

// The n bytes from block lb, read a block at a time; empty when a read fails.
bytes blocksat(editableimg* img, uint32_t lb, uint32_t n)
{
    bytes b((n + 2047) / 2048 * 2048);
    for (size_t k = 0; k < b.size() / 2048; ++k)
        if (img->getlbs(lb + uint32_t(k), 1, &b[k * 2048]) != 1)
            return bytes();
    return b;
}

// The records of the directory of extent lb and length n, in order.
std::vector<served_rec> recordsat(editableimg* img, uint32_t lb, uint32_t n)
{
    const bytes b = blocksat(img, lb, n);
    if (b.empty())
        return {};
    std::vector<served_rec> v;
    for (size_t p = 0; p < n;) {
        if (b[p] == 0) {
            p = (p / 2048 + 1) * 2048;
            continue;
        }
        const std::string id(reinterpret_cast<const char*>(&b[p + 33]), b[p + 32]);
        if (!(id.size() == 1 && uint8_t(id[0]) < 2))
            v.push_back({id, nmof(&b[p]), (b[p + 25] & 2) != 0, (b[p + 25] & 0x80) != 0,
                         le32(&b[p + 2])});
        p += b[p];
    }
    return v;
}

// The extent and length of the directory called name in the root.
bool dirin(editableimg* img, const std::string& name, uint32_t* lb, uint32_t* n)
{
    bytes pvd(2048);
    if (img->getlbs(16, 1, pvd.data()) != 1)
        return false;
    *lb = le32(&pvd[158]);
    *n = le32(&pvd[166]);
    if (name.empty())
        return true;
    const bytes b = blocksat(img, *lb, *n);
    if (b.empty())
        return false;
    for (size_t p = 0; p < *n;) {
        if (b[p] == 0) {
            p = (p / 2048 + 1) * 2048;
            continue;
        }
        if ((b[p + 25] & 2) && nmof(&b[p]) == name) {
            *lb = le32(&b[p + 2]);
            *n = le32(&b[p + 10]);
            return true;
        }
        p += b[p];
    }
    return false;
}

bool caseless(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

enum kind { anykind, filekind, dirkind };

// The linear rule: the index of the record found, or -1.
int linear(const std::vector<served_rec>& v, const std::string& name, kind k)
{
    int loose = -1, nloose = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i - 1].id == v[i].id)
            continue; // a later extent of the same file
        if ((k == filekind && v[i].dir) || (k == dirkind && !v[i].dir))
            continue;
        if (v[i].name == name)
            return int(i);
        if (caseless(v[i].name, name)) {
            loose = int(i);
            ++nloose;
        }
    }
    return nloose == 1 ? loose : -1;
}

// Names that collide in every way the lookup knows.
const char* const pool[] = {"readme.txt", "README.TXT", "ReadMe.txt", "a;1",   "A;1",
                            "b.txt;2",    "B.TXT;2",    "docs",       "Docs",  "DOCS",
                            "x",          "X",          "long name here.dat", "LONG NAME HERE.DAT",
                            "f.txt",      "F.TXT",      "noext",      "NOEXT"};
const size_t pooln = sizeof pool / sizeof pool[0];

} // namespace

// Random additions (by name and by identifier, files of one extent and of
// several), replacements and removals in the root and in a new directory
// of a Rock Ridge + Joliet source; after each, every name of the pool is
// looked up (file, directory, and as an addition would) and compared with
// the linear rule over what is served.
TEST(bynameindex, agreeswithlinearwalk)
{
    if (!have("xorriso"))
        GTEST_SKIP() << "xorriso is needed";
    scratch s;
    ASSERT_FALSE(s.dir.empty());
    ASSERT_EQ(0, run("mkdir -p " + q(s.path("t/boot"))));
    ASSERT_TRUE(writefile(s.path("t/boot/boot.img"), pattern(4096, 1)));
    // Source entries named from the pool too, some of them.
    for (size_t i = 0; i < pooln; i += 3)
        ASSERT_TRUE(writefile(s.path("t/") + pool[i], pattern(100 + i, uint32_t(i))));
    ASSERT_EQ(0, run("mkdir -p " + q(s.path("t/Docs"))));
    ASSERT_EQ(0, run("xorriso -as mkisofs -quiet -R -J -b boot/boot.img -no-emul-boot -o " +
                     q(s.path("s.iso")) + " " + q(s.path("t"))));
    usemalloc();
    memsrc src(readfile(s.path("s.iso")));
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        editableimgex* ex = nullptr;
        editableimg* img = openex(create_editableiso, &src, 2048, &ex);
        ASSERT_NE(ex, nullptr);
        std::mt19937 rnd(seed);
        memsrc small(pattern(3000, seed));
        zerosrc big(0x100000000ll + 5000); // two extents
        const bool insub = seed % 2 == 0;
        exdir* d = ex->exroot();
        if (insub)
            d = d->adddirname("sub", when, nullptr);
        ASSERT_NE(d, nullptr);
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::string n = pool[rnd() % pooln];
            uint32_t lb = 0, len = 0;
            ASSERT_TRUE(dirin(img, insub ? "sub" : "", &lb, &len));
            std::vector<served_rec> v = recordsat(img, lb, len);
            const bool taken = linear(v, n, anykind) >= 0;
            switch (rnd() % 6) {
            case 0:
            case 1:
                EXPECT_EQ(!taken, d->addfilename(n.c_str(), when, rnd() % 4 ? static_cast<datasrc*>(&small)
                                                                            : &big,
                                                 nullptr) != nullptr)
                    << n;
                break;
            case 2:
                EXPECT_EQ(!taken, d->adddirname(n.c_str(), when, nullptr) != nullptr) << n;
                break;
            case 3: // by identifier: Rock Ridge names made from it
                d->addfile(("ID" + std::to_string(step) + ".TXT;1").c_str(), when, &small);
                break;
            // A file found may still be refused (its Joliet half): one not
            // found never is replaced or removed.
            case 4:
                if (d->replacefile(n.c_str(), when, rnd() % 3 ? static_cast<datasrc*>(&small) : &big)) {
                    EXPECT_GE(linear(v, n, filekind), 0) << n;
                }
                break;
            case 5:
                if (d->removefile(n.c_str())) {
                    EXPECT_GE(linear(v, n, filekind), 0) << n;
                }
                break;
            }
            ASSERT_TRUE(dirin(img, insub ? "sub" : "", &lb, &len));
            v = recordsat(img, lb, len);
            ASSERT_FALSE(v.empty());
            for (const char* p : pool) {
                const int f = linear(v, p, filekind);
                editableimgex::exfile* got = d->lookupfile(p);
                EXPECT_EQ(f >= 0, got != nullptr) << p;
                if (f >= 0 && got) {
                    EXPECT_EQ(v[size_t(f)].extent, got->firstlb()) << p;
                }
                EXPECT_EQ(linear(v, p, dirkind) >= 0, d->lookupdir(p) != nullptr) << p;
            }
            if (HasFailure())
                break;
        }
        img->release();
    }
}
