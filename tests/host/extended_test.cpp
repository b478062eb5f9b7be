// The extended interface through the public header and the shared library:
// how a host asks for it, how it falls back on a library without it, and
// that asking for it changes nothing a host of the plain interface sees.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"
#include "openex.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

using dravik::datasrc;
using dravik::editableimg;
using dravik::editableimgex;
using namespace hosttest;

namespace {

// A library of before the extended interface, as far as a host can tell:
// every block size argument with a high bit set is not a valid size.
editableimg* EDITABLEISO_CALL oldcreate(datasrc* src, uint32_t blocksize)
{
    return (blocksize & 0xFFFF0000u) ? nullptr : create_editableiso(src, blocksize);
}

class extended : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("genisoimage") || !have("xorriso"))
            GTEST_SKIP() << "genisoimage and xorriso are needed";
        usemalloc();
    }

    // An image of the host tests' tree mastered as k says.
    bytes source(const kind& k)
    {
        const std::string iso = master(tmp.dir, k);
        return iso.empty() ? bytes() : readfile(iso);
    }

    scratch tmp;
};

const kind norock = {"genisoimage", "genisoimage", "", false, false, true};
const kind rock = {"xorriso-rr", "xorriso", "", true, false, false};

TEST_F(extended, flagsandsizes)
{
    // The flag is taken with every valid size and with no other bit; a
    // bit this library does not know is refused like a bad size.
    const bytes img = source(norock);
    ASSERT_FALSE(img.empty());
    struct {
        uint32_t arg;
        bool opens;
    } const cases[] = {
        {2048, true},
        {2048 | EDITABLEISO_EXTENDED, true},
        {EDITABLEISO_EXTENDED, false},
        {1024 | EDITABLEISO_EXTENDED, false},
        {3072 | EDITABLEISO_EXTENDED, false},
        {2048 | 0x20000000u, false},
        {2048 | 0x00010000u, false},
        {2048 | 0x20000000u | EDITABLEISO_EXTENDED, false},
        // Sharing one tree goes with the extended mode only.
        {2048 | EDITABLEISO_SHARED, false},
        {2048 | EDITABLEISO_SHARED | EDITABLEISO_EXTENDED, true},
        {2048 | 0x20000000u | EDITABLEISO_SHARED | EDITABLEISO_EXTENDED, false},
    };
    for (const auto& c : cases) {
        memsrc src(img);
        editableimg* i = create_editableiso(&src, c.arg);
        EXPECT_EQ(c.opens, i != nullptr) << std::hex << c.arg;
        if (i)
            i->release();
    }
    // Every sector size is taken with the flag exactly when without it.
    for (uint32_t S = 512; S <= 65536; S *= 2) {
        memsrc a(img), b(img);
        editableimg* p = create_editableiso(&a, S);
        editableimg* x = create_editableiso(&b, S | EDITABLEISO_EXTENDED);
        EXPECT_EQ(p != nullptr, x != nullptr) << S;
        if (p)
            p->release();
        if (x)
            x->release();
    }
}

TEST_F(extended, objectsarethederivedinterfaces)
{
    const bytes img = source(norock);
    ASSERT_FALSE(img.empty());
    memsrc src(img);
    editableimg* i = create_editableiso(&src, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, i);
    editableimgex* ex = static_cast<editableimgex*>(i);
    ASSERT_NE(nullptr, ex->exroot());
    EXPECT_EQ(static_cast<editableimg::dir*>(ex->exroot()), i->root());
    EXPECT_EQ(ex->exroot(), ex->exroot());
    // The old slots keep working on the extended objects.
    editableimg::dir* d = i->root()->adddir("NEWDIR", "2026-12-22T12:00:00Z");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, ex->rockridge());
    i->release();
}

TEST_F(extended, probeandfallback)
{
    // A host that probes gets the extended object from this library and
    // the plain one, unchanged, from a library without the flag.
    for (const kind& k : {norock, rock}) {
        const bytes img = source(k);
        ASSERT_FALSE(img.empty()) << k.name;
        memsrc a(img), b(img), c(img);
        editableimgex* ex = nullptr;
        editableimg* now = dravik::openex(create_editableiso, &a, 2048, &ex);
        ASSERT_NE(nullptr, now) << k.name;
        EXPECT_EQ(static_cast<editableimg*>(ex), now) << k.name;
        now->release();

        editableimgex* none = reinterpret_cast<editableimgex*>(1);
        editableimg* old = dravik::openex(oldcreate, &b, 2048, &none);
        ASSERT_NE(nullptr, old) << k.name;
        EXPECT_EQ(nullptr, none) << k.name;
        editableimg* plain = create_editableiso(&c, 2048);
        ASSERT_NE(nullptr, plain);
        EXPECT_EQ(served(plain), served(old)) << k.name;
        old->release();
        plain->release();
    }
}

TEST_F(extended, probeofnothing)
{
    // A reader that is no image is refused with and without the flag.
    memsrc junk(pattern(64 * 2048, 7));
    editableimgex* ex = nullptr;
    EXPECT_EQ(nullptr, dravik::openex(create_editableiso, &junk, 2048, &ex));
    EXPECT_EQ(nullptr, ex);
}

TEST_F(extended, sameimagewithoutsystemuse)
{
    // Where the source records carry no system use data there is nothing
    // for the extended mode to keep: it serves the plain mode's bytes.
    for (const kind& k : {norock, kind{"xorriso-norock", "xorriso", "--norock", false, false, true}}) {
        const bytes img = source(k);
        ASSERT_FALSE(img.empty());
        memsrc a(img), b(img);
        editableimg* x = create_editableiso(&a, 2048 | EDITABLEISO_EXTENDED);
        editableimg* p = create_editableiso(&b, 2048);
        ASSERT_TRUE(x && p);
        EXPECT_EQ(served(p), served(x)) << k.name;
        EXPECT_EQ(img, served(x)) << k.name;
        x->release();
        p->release();
    }
}

TEST_F(extended, replacedbootimage)
{
    // The catalog's entry names a replaced boot image where it lies now; a
    // Sector Count that loaded the whole image (an EFI image's) follows the
    // new size, one that loaded its start (isolinux's 4) stays.
    const std::string t = tmp.path("efitree");
    ASSERT_EQ(0, run("mkdir -p " + q(t + "/boot")));
    ASSERT_TRUE(writefile(t + "/boot/efi.img", pattern(65536, 3)));
    const std::string efi = tmp.path("efi.iso");
    ASSERT_EQ(0, run("xorriso -as mkisofs -quiet -R -o " + q(efi) + " -e boot/efi.img -no-emul-boot " +
                     q(t) + " 2>/dev/null"));
    struct {
        std::string iso;
        std::vector<std::string> path;
        uint16_t count; // Sector Count after the replacement
    } const cases[] = {
        {efi, {"boot", "efi.img"}, uint16_t((200000 + 511) / 512)},
        {master(tmp.dir, norock), {"isolinux", "isolinux.bin"}, 4},
    };
    for (const auto& c : cases) {
        memsrc src(readfile(c.iso));
        ASSERT_FALSE(src.data.empty()) << c.iso;
        editableimg* i = create_editableiso(&src, 2048 | EDITABLEISO_EXTENDED);
        ASSERT_NE(nullptr, i) << c.iso;
        editableimgex::exdir* d = static_cast<editableimgex*>(i)->exroot()->lookupdir(c.path[0].c_str());
        ASSERT_NE(nullptr, d);
        memsrc fresh(pattern(200000, 9));
        editableimgex::exfile* f = d->replacefile(c.path[1].c_str(), nullptr, &fresh);
        ASSERT_NE(nullptr, f) << c.iso;
        const bytes img = served(i);
        uint32_t cat = 0, load = 0;
        ASSERT_TRUE(boot(img, 2048, &cat, &load)) << c.iso;
        EXPECT_EQ(f->firstlb(), load) << c.iso;
        EXPECT_EQ(c.count, img[size_t(cat) * 2048 + 32 + 6] | img[size_t(cat) * 2048 + 32 + 7] << 8) << c.iso;
        // Past any boot info table, the new contents as the reader gives them.
        EXPECT_TRUE(std::equal(fresh.data.begin() + 64, fresh.data.end(), img.begin() + size_t(load) * 2048 + 64))
            << c.iso;
        i->release();
    }
}

} // namespace
