// The El Torito boot catalog and the boot image's boot info table: the
// catalogs refused, and the catalog and boot block served while the boot
// image moves.
#include "volume/bootcat.h"

#include "store/store.h"
#include "isofixture.h"
#include "runtime/errors.h"
#include "volume/vds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

using namespace dravik;

namespace {

void put32le(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get32le(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The descriptor set and the catalog over a copy of an image, as the image
// object builds them.
struct rig {
    memsrc src;
    geometry geo;
    store st;
    std::unique_ptr<vds> vd;
    std::unique_ptr<bootcat> bc;

    rig(const std::vector<unsigned char>& img, uint16_t S)
        : src(img), geo{S, 0, 0, 0, {}}, st(&src, &geo)
    {
    }
    void open()
    {
        vd.reset(new vds(&src, &st, &geo, fconst(0), fconst(0)));
        bc.reset(new bootcat(&src, &st, &geo, vd->bootcatlb()));
    }
    std::vector<unsigned char> read(uint32_t lb, uint32_t n) const
    {
        return served(st, geo.lbsize, lb, n);
    }
};

// Blocks per El Torito address: CD sectors of 2048 bytes, or one block
// where L is 2048 or more.
uint32_t rbalbs(const geom& g)
{
    return g.L < 2048 ? 2048u / g.L : 1u;
}

// Writes a section header at offset at of the catalog (indicator 0x90 or
// 0x91, platform, n entries) and n bootable entries after it whose Load RBA
// is load.
void section(isofixture& f, unsigned at, unsigned char indicator, unsigned char platform,
             uint16_t n, uint32_t load)
{
    unsigned char* c = f.catalog() + at;
    memset(c, 0, 32);
    c[0] = indicator, c[1] = platform, c[2] = uint8_t(n), c[3] = uint8_t(n >> 8);
    for (uint16_t k = 1; k <= n; ++k) {
        memset(c + 32 * k, 0, 32);
        c[32 * k] = 0x88;
        c[32 * k + 6] = 4;
        put32le(c + 32 * k + 8, load);
    }
}

struct catcase {
    const char* name;
    geom g;
    std::function<void(isofixture&)> change;
    const char* expect;
};

void PrintTo(const catcase& c, std::ostream* os)
{
    *os << c.name << " " << name(c.g);
}

class bootcatcheck : public ::testing::TestWithParam<catcase> {};

TEST_P(bootcatcheck, thrown)
{
    const catcase& c = GetParam();
    isofixture f;
    f.geometry(c.g.S, c.g.L).bootinfo().build();
    c.change(f);
    rig r(f.img, c.g.S);
    EXPECT_EQ(thrown([&] { r.open(); }), c.expect);
}

void same(isofixture&) {}

const catcase catcases[] = {
    {"unchanged", g2k, same, "none"},
    {"unchanged", g4k, same, "none"},
    {"unchanged", g512, same, "none"},
    {"header ID 0", g2k, [](isofixture& f) { f.catalog()[0] = 0; }, "error_badfmt"},
    {"header ID 2", g4k, [](isofixture& f) { f.catalog()[0] = 2; }, "error_badfmt"},
    {"key byte 0x54", g2k, [](isofixture& f) { f.catalog()[30] = 0x54; }, "error_badfmt"},
    {"key byte 0xAB", g512, [](isofixture& f) { f.catalog()[31] = 0xAB; }, "error_badfmt"},
    {"key bytes swapped", g2k,
     [](isofixture& f) { f.catalog()[30] = 0xAA, f.catalog()[31] = 0x55; }, "error_badfmt"},
    {"checksum wrong", g2k, [](isofixture& f) { f.catalog()[28] ^= 1; }, "none"},
    {"platform and ID string not examined", g4k,
     [](isofixture& f) { memset(f.catalog() + 1, 0x7F, 27); }, "none"},
    {"not bootable", g2k, [](isofixture& f) { f.catalog()[32] = 0x00; }, "error_badfmt"},
    {"boot indicator 0x90", g512, [](isofixture& f) { f.catalog()[32] = 0x90; },
     "error_badfmt"},
    {"media type, segment, count not examined", g2k,
     [](isofixture& f) { memset(f.catalog() + 33, 0x33, 7); }, "none"},
    {"unused bytes 44 to 63 not examined", g2k,
     [](isofixture& f) { memset(f.catalog() + 44, 0x44, 20); }, "none"},
    {"load address V - 1", g2k, [](isofixture& f) { put32le(f.catalog() + 40, f.at.volspace - 1); },
     "none"},
    {"load address V", g2k, [](isofixture& f) { put32le(f.catalog() + 40, f.at.volspace); },
     "error_badfmt"},
    {"load address V, L 512", g512,
     [](isofixture& f) { put32le(f.catalog() + 40, f.at.volspace); }, "error_badfmt"},
    // With L 512 the Load RBA counts 2048-byte sectors: V / 4 is the end.
    {"load address V / 4 - 1, L 512", g512,
     [](isofixture& f) { put32le(f.catalog() + 40, f.at.volspace / 4 - 1); }, "none"},
    {"load address V / 4, L 512", g512,
     [](isofixture& f) { put32le(f.catalog() + 40, f.at.volspace / 4); }, "error_badfmt"},
    {"load address all ones", g4k, [](isofixture& f) { put32le(f.catalog() + 40, ~0u); },
     "error_badfmt"},
    {"section header 0x90 ending the catalog", g2k, [](isofixture& f) { f.catalog()[64] = 0x90; },
     "error_badfmt"},
    {"final section header 0x91 without entries", g4k,
     [](isofixture& f) { f.catalog()[64] = 0x91; }, "none"},
    {"0x90 then 0x91", g2k,
     [](isofixture& f) { f.catalog()[64] = 0x90, f.catalog()[96] = 0x91; }, "none"},
    {"a section entry", g2k, [](isofixture& f) { section(f, 64, 0x91, 0xEF, 1, f.rba(f.at.boot)); },
     "none"},
    {"a section entry not bootable", g512,
     [](isofixture& f) { section(f, 64, 0x91, 0xEF, 1, 0), f.catalog()[96] = 0; }, "none"},
    {"section entry with boot indicator 0x44", g2k,
     [](isofixture& f) { section(f, 64, 0x91, 0xEF, 1, f.rba(f.at.boot)), f.catalog()[96] = 0x44; },
     "error_badfmt"},
    {"section entry with boot indicator 0x01", g4k,
     [](isofixture& f) { section(f, 64, 0x91, 0xEF, 1, f.rba(f.at.boot)), f.catalog()[96] = 1; },
     "error_badfmt"},
    {"section entry Load RBA past the source", g2k,
     [](isofixture& f) { section(f, 64, 0x91, 0xEF, 1, uint32_t(f.img.size() / 2048)); },
     "error_badfmt"},
    {"section entry Load RBA in the source past V", g2k,
     [](isofixture& f) {
         f.img.resize(f.img.size() + 2048);
         section(f, 64, 0x91, 0xEF, 1, f.at.volspace);
     },
     "none"},
    {"entries counted past the sector", g2k,
     [](isofixture& f) {
         section(f, 2048 - 64, 0x91, 0xEF, 2, f.rba(f.at.boot));
         for (unsigned o = 64; o < 2048 - 64; o += 32)
             f.catalog()[o] = 0x44;
         f.catalog()[64] = 0x90, f.catalog()[65] = 0, f.catalog()[66] = 1;
         f.catalog()[96] = 0x88;
     },
     "error_badfmt"},
    {"extension entries after a section entry", g2k,
     [](isofixture& f) {
         section(f, 64, 0x91, 0xEF, 1, f.rba(f.at.boot));
         f.catalog()[128] = 0x44, f.catalog()[129] = 0x20, f.catalog()[160] = 0x44;
     },
     "none"},
    {"stray byte after the final section", g2k,
     [](isofixture& f) { section(f, 64, 0x91, 0xEF, 1, f.rba(f.at.boot)), f.catalog()[160] = 1; },
     "error_unsupfmt"},
    {"0x90 with a stray entry kind after its entries", g4k,
     [](isofixture& f) { section(f, 64, 0x90, 0, 1, f.rba(f.at.boot)), f.catalog()[128] = 0x88; },
     "error_badfmt"},
    {"stray byte at S - 1", g2k, [](isofixture& f) { f.catalog()[2047] = 1; },
     "error_unsupfmt"},
    {"stray byte in the second block", g4k, [](isofixture& f) { f.catalog()[2048] = 1; },
     "error_unsupfmt"},
    {"stray byte at S - 1, S 4096", g4k, [](isofixture& f) { f.catalog()[4095] = 0x80; },
     "error_unsupfmt"},
    {"stray byte in the last block, L 512", g512, [](isofixture& f) { f.catalog()[2047] = 1; },
     "error_unsupfmt"},
};

INSTANTIATE_TEST_SUITE_P(bootcat, bootcatcheck, ::testing::ValuesIn(catcases));

// A source of 4 TiB, zeros after the image's bytes: a section entry may
// point anywhere in it after the volume, but not past the blocks a 32-bit
// block number reaches. With L 512 a Load RBA of 2^30 or more counts 2^32
// blocks or more, which would wrap to an address inside the volume.
class hugesrc : public datasrc {
public:
    explicit hugesrc(const std::vector<unsigned char>& d) : data(d) {}
    int64_t size() override { return int64_t(1) << 42; }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        // Zeros past the image's bytes.
        memset(buf, 0, len);
        if (offset < data.size())
            memcpy(buf, data.data() + offset, std::min<uint64_t>(len, data.size() - offset));
        return true;
    }

private:
    std::vector<unsigned char> data;
};

TEST(bootcat, loadaddressbeyond32bitblocksrefused)
{
    const struct {
        uint32_t load;
        const char* expect;
    } cases[] = {
        {0x3FFFFFFF, "none"},
        {0x40000000, "error_badfmt"},
        {0x40000018, "error_badfmt"},
        {0xFFFFFFFF, "error_badfmt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.load);
        isofixture f;
        f.geometry(g512.S, g512.L).build();
        section(f, 64, 0x91, 0xEF, 1, c.load);
        hugesrc src(f.img);
        geometry geo{g512.S, 0, 0, 0, {}};
        store st(&src, &geo);
        std::unique_ptr<vds> vd;
        std::unique_ptr<bootcat> bc;
        EXPECT_EQ(thrown([&] {
                      vd.reset(new vds(&src, &st, &geo, fconst(0), fconst(0)));
                      bc.reset(new bootcat(&src, &st, &geo, vd->bootcatlb()));
                  }),
                  c.expect);
    }
}

TEST(bootcat, failedreads)
{
    for (const geom& g : {g2k, g4k}) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.geometry(g.S, g.L).bootinfo().build();
        const uint64_t cat = uint64_t(f.at.catalog) * g.L, boot = uint64_t(f.at.boot) * g.L;
        struct {
            uint64_t from;
            const char* expect;
        } cases[] = {
            {cat, "error_io"},
            {cat + g.S - 1, "error_io"},        // the catalog's last byte
            {cat + g.S, "none"},                // past the catalog
            {boot + 8, "error_io"},             // the boot info table
            {boot + 3000, "error_io"},          // the checksummed bytes
        };
        for (const auto& c : cases) {
            failsrc src(f.img, c.from, c.from + 1);
            geometry geo{g.S, 0, 0, 0, {}};
            store st(&src, &geo);
            vds vd(&src, &st, &geo, fconst(0), fconst(0));
            EXPECT_EQ(thrown([&] { bootcat bc(&src, &st, &geo, vd.bootcatlb()); }), c.expect)
                << "read failing at " << c.from;
            if (strcmp(c.expect, "none") != 0) {
                EXPECT_EQ(thrown([&] { st.checkfree(f.at.catalog, g.S / g.L); }), "none")
                    << "a refused catalog left itself in the store";
            }
        }
    }
}

TEST(bootcat, placementrefused)
{
    isofixture f;
    f.geometry(4096, 2048).build();
    for (uint32_t off : {0u, 1u}) {
        rig r(f.img, 4096);
        r.vd.reset(new vds(&r.src, &r.st, &r.geo, fconst(0), fconst(0)));
        fakeseq other(1, 2048);
        r.st.place(f.at.catalog + off, 1, &other);
        EXPECT_EQ(thrown([&] { bootcat bc(&r.src, &r.st, &r.geo, f.at.catalog); }),
                  "error_internal")
            << "a sequence over catalog block " << off;
    }
}

// The catalog is one sector: S/L blocks served from the copy, the block
// after it read through from the source.
TEST(bootcat, servesonesector)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.geometry(g.S, g.L).build();
        f.catalog()[28] ^= 0x55; // a wrong checksum is served as it is
        rig r(f.img, g.S);
        r.open();
        const uint32_t n = g.S / g.L;
        const std::vector<unsigned char> want = f.blocks(f.at.catalog, n);
        memset(&r.src.data[size_t(f.at.catalog) * g.L], 0x5A, size_t(2) * g.S);
        const std::vector<unsigned char> got = r.read(f.at.catalog, 2 * n);
        EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + size_t(n) * g.L), want);
        EXPECT_EQ(std::vector<unsigned char>(got.begin() + size_t(n) * g.L, got.end()),
                  std::vector<unsigned char>(size_t(n) * g.L, 0x5A));
    }
}

// After a sequence before the boot image grows by k addresses (CD sectors
// of 2048 bytes, or blocks of L when L is 2048 or more), the Load RBA is k
// greater; growth after the boot image changes nothing.
TEST(bootcat, loadaddressfollowsthebootimage)
{
    for (const geom& g : geometries)
        for (int32_t a : {0, 1, 2, 7}) {
            const int32_t k = a * int32_t(rbalbs(g));
            SCOPED_TRACE(name(g) + " k " + std::to_string(k));
            isofixture f;
            f.geometry(g.S, g.L).adddir("A").build();
            rig r(f.img, g.S);
            r.open();
            fakeseq before(1, g.L), after(1, g.L);
            r.st.place(f.at.spare, 1, &before);
            r.st.append(&after);
            before.grow(&r.st, k);
            after.grow(&r.st, 3);
            const uint32_t n = g.S / g.L;
            std::vector<unsigned char> want = f.blocks(f.at.catalog, n);
            put32le(&want[40], f.rba(f.at.boot) + uint32_t(a));
            EXPECT_EQ(r.read(f.at.catalog + uint32_t(k), n), want);
        }
}

// A boot image whose boot info table is valid has its first block served
// with the value at 12 naming the block where the image now lies.
TEST(bootinfo, followsthebootimage)
{
    for (const geom& g : geometries)
        for (int32_t a : {0, 1, 4}) {
            const int32_t k = a * int32_t(rbalbs(g));
            SCOPED_TRACE(name(g) + " k " + std::to_string(k));
            isofixture f;
            f.geometry(g.S, g.L).enhanced(a == 1).bootinfo().build();
            rig r(f.img, g.S);
            r.open();
            fakeseq before(1, g.L);
            r.st.place(f.at.spare, 1, &before);
            before.grow(&r.st, k);
            const uint32_t now = f.at.boot + uint32_t(k);
            const uint32_t n = f.p.bootsize / g.L;
            std::vector<unsigned char> want = f.blocks(f.at.boot, n);
            ASSERT_EQ(get32le(&want[12]), f.rba(f.at.boot)) << "the source's table";
            put32le(&want[12], f.rba(now));
            EXPECT_EQ(r.read(now, n), want);
            const std::vector<unsigned char> cat = r.read(f.at.catalog + uint32_t(k), 1);
            EXPECT_EQ(get32le(&cat[40]), f.rba(now));
        }
}

struct tablecase {
    const char* name;
    std::function<void(isofixture&)> change;
    bool valid;
    bool validat16 = false; // valid all the same where the primary descriptor's
                            // address is 16: S is one address (S = 2048, or S = L)
};

// Tables that are not valid leave the boot image as the source has it,
// wherever it lies; the catalog follows it all the same.
TEST(bootinfo, invalidtablesservedasthesource)
{
    const tablecase cases[] = {
        {"valid", same, true},
        {"checksummed byte changed", [](isofixture& f) { f.bootimage()[100] ^= 1; }, false},
        {"checksum changed", [](isofixture& f) { f.bootimage()[23] ^= 0x80; }, false},
        {"bytes before 64 not checksummed", [](isofixture& f) { f.bootimage()[63] ^= 1; }, true},
        {"descriptor block off by one",
         [](isofixture& f) { put32le(f.bootimage() + 8, get32le(f.bootimage() + 8) + 1); }, false},
        {"descriptor address 16 whatever S/L",
         [](isofixture& f) { put32le(f.bootimage() + 8, 16); }, false, true},
        {"own block off by one",
         [](isofixture& f) { put32le(f.bootimage() + 12, f.rba(f.at.boot) + 1); }, false},
        {"length 64",
         [](isofixture& f) { put32le(f.bootimage() + 16, 64), put32le(f.bootimage() + 20, 0); },
         false},
        {"length past the volume",
         [](isofixture& f) {
             put32le(f.bootimage() + 16, (f.at.volspace - f.at.boot) * f.p.lbsize + 1);
         },
         false},
        {"length up to the end of the volume",
         [](isofixture& f) {
             f.p.bootsize = (f.at.volspace - f.at.boot) * f.p.lbsize;
             f.writebootinfo();
         },
         true},
        {"a partial last word counted with zero padding",
         [](isofixture& f) { f.bootimage()[4099] = 0xFF; }, // past the image's length
         true},
    };
    for (const geom& g : geometries)
        for (const tablecase& c : cases) {
            SCOPED_TRACE(name(g) + " " + c.name);
            isofixture f;
            f.p.bootsize = 4099; // the last word is partial
            f.geometry(g.S, g.L).bootinfo().build();
            c.change(f);
            rig r(f.img, g.S);
            r.open();
            fakeseq before(1, g.L);
            r.st.place(f.at.spare, 1, &before);
            const uint32_t k = 2 * rbalbs(g); // two addresses
            before.grow(&r.st, int32_t(k));
            std::vector<unsigned char> want = f.blocks(f.at.boot, 1);
            if (c.valid || (c.validat16 && g.S == g.L * rbalbs(g)))
                put32le(&want[12], f.rba(f.at.boot) + 2);
            EXPECT_EQ(r.read(f.at.boot + k, 1), want);
            EXPECT_EQ(get32le(&r.read(f.at.catalog + k, 1)[40]), f.rba(f.at.boot) + 2);
        }
}

// Through the image object.
TEST(bootcat, throughtheimage)
{
    struct {
        const char* name;
        std::function<void(isofixture&)> change;
        bool opens;
    } cases[] = {
        {"unchanged", same, true},
        {"header ID 0", [](isofixture& f) { f.catalog()[0] = 0; }, false},
        {"section header", [](isofixture& f) { f.catalog()[64] = 0x90; }, false},
        {"load address V", [](isofixture& f) { put32le(f.catalog() + 40, f.at.volspace); },
         false},
    };
    for (const geom& g : geometries)
        for (const auto& c : cases) {
            SCOPED_TRACE(name(g) + " " + c.name);
            isofixture f;
            f.geometry(g.S, g.L).bootinfo().adddir("A").build();
            c.change(f);
            openiso img(f.img, g.S);
            ASSERT_EQ(img.get() != nullptr, c.opens);
            if (!img.get())
                continue;
            const uint32_t n = g.S / g.L, bootn = f.p.bootsize / g.L;
            EXPECT_EQ(img.read(f.at.catalog, n), f.blocks(f.at.catalog, n));
            EXPECT_EQ(img.read(f.at.boot, bootn), f.blocks(f.at.boot, bootn));
        }
}

// Adds directories under the root until its records need one more sector.
void growroot(editableimg* img, int count)
{
    for (int i = 0; i < count; ++i) {
        char id[16];
        snprintf(id, sizeof id, "NEW%05d", i);
        ASSERT_NE(img->root()->adddir(id, "2024-01-01T00:00:00Z"), nullptr) << id;
    }
}

// An image mastered by genisoimage, with and without -boot-info-table:
// unedited, the catalog and the boot image are the source's; after the
// root directory has grown by one block, the catalog names the boot
// image's new block and, with a table, so does the boot image.
TEST(bootcat, genisoimage)
{
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "with boot info table" : "without");
        const std::vector<unsigned char> iso = genisoimage(table);
        if (iso.empty())
            GTEST_SKIP() << "genisoimage not available";
        const unsigned char* br = &iso[17 * 2048];
        const uint32_t cat = get32le(br + 71), boot = get32le(&iso[cat * 2048 + 40]);
        auto src = [&](uint32_t lb, uint32_t n) {
            return std::vector<unsigned char>(iso.begin() + lb * 2048,
                                              iso.begin() + (lb + n) * 2048);
        };
        ASSERT_EQ(get32le(&iso[boot * 2048 + 12]) == boot, table) << "genisoimage's table";

        openiso img(iso, 2048);
        ASSERT_NE(img.get(), nullptr);
        EXPECT_EQ(img.read(cat, 1), src(cat, 1));
        EXPECT_EQ(img.read(boot, 3), src(boot, 3));

        const uint32_t before = img->lbcnt();
        growroot(img.get(), 60); // 60 records of 40 bytes: one block more
        const uint32_t grown = img->lbcnt() - before;
        ASSERT_GT(grown, 60u) << "the root did not grow";
        const uint32_t now = boot + grown - 60; // the new directories are appended
        const std::vector<unsigned char> c = img.read(get32le(&img.read(17, 1)[71]), 1);
        ASSERT_EQ(c.size(), 2048u);
        EXPECT_EQ(get32le(&c[40]), now);
        std::vector<unsigned char> want = src(boot, 3);
        if (table)
            put32le(&want[12], now);
        EXPECT_EQ(img.read(now, 3), want);
    }
}

} // namespace

// A catalog of the default entry and two sections (BIOS with an extension
// entry, then UEFI with an entry for a file of the tree and one not
// bootable): after growth before every image, each bootable entry's Load
// RBA names its image's block now; headers, extensions, sector counts and
// the entry of block 0 are served as the source has them.
TEST(bootcat, sectionsfollowtheirimages)
{
    for (const geom& g : geometries)
        for (int32_t a : {0, 1, 5}) {
            const int32_t k = a * int32_t(rbalbs(g));
            SCOPED_TRACE(name(g) + " k " + std::to_string(k));
            isofixture f;
            f.geometry(g.S, g.L).adddir("A").addfile("A/EFI.IMG;1", 5000).build();
            const uint32_t efi = f.extent("A/EFI.IMG;1");
            section(f, 64, 0x90, 0x00, 1, f.rba(f.at.boot));
            unsigned char* c = f.catalog();
            c[128] = 0x44, c[129] = 0x20, memset(c + 130, 0x33, 30); // extension
            section(f, 160, 0x91, 0xEF, 2, f.rba(efi));
            c[192 + 6] = 0x10, c[192 + 7] = 0x27;                // sector count 10000
            c[224] = 0x00, put32le(c + 224 + 8, 0);               // not bootable, block 0
            rig r(f.img, g.S);
            r.open();
            fakeseq before(1, g.L);
            r.st.place(f.at.spare, 1, &before);
            before.grow(&r.st, k);
            std::vector<unsigned char> want = f.blocks(f.at.catalog, g.S / g.L);
            put32le(&want[40], f.rba(f.at.boot) + uint32_t(a));
            put32le(&want[96 + 8], f.rba(f.at.boot) + uint32_t(a));
            put32le(&want[192 + 8], f.rba(efi) + uint32_t(a));
            EXPECT_EQ(r.read(f.at.catalog + uint32_t(k), g.S / g.L), want);
            ASSERT_EQ(r.bc->bootentries(), 4u);
            EXPECT_EQ(r.bc->bootentry(2).platform(), 0xEF);
            EXPECT_EQ(r.bc->bootentry(2).load(), efi);
            EXPECT_EQ(r.bc->bootentry(2).sectors(), 10000);
            EXPECT_EQ(r.bc->bootentry(1).platform(), 0x00);
            EXPECT_FALSE(r.bc->bootentry(3).isbootable());
        }
}

uint32_t tablesum(const std::vector<unsigned char>& img, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t i = 64; i < length; i += 4) {
        unsigned char w[4] = {};
        memcpy(w, &img[i], std::min<uint32_t>(4, length - i));
        sum += get32le(w);
    }
    return sum;
}

uint64_t get64le(const unsigned char* p)
{
    return uint64_t(get32le(p)) | uint64_t(get32le(p + 4)) << 32;
}

void put64le(unsigned char* p, uint64_t v)
{
    put32le(p, uint32_t(v));
    put32le(p + 4, uint32_t(v >> 32));
}

// GRUB's boot info (xorriso --grub2-boot-info): the 512-byte sector of the
// image + 5 at bytes 2548 to 2555 follows the image, and the boot info
// table's checksum, which covers those bytes, follows the value. Without a
// boot info table the value still follows. A value that does not name the
// image is served as the source has it.
TEST(bootinfo, grub2bootinfo)
{
    for (const geom& g : geometries)
        for (bool table : {true, false})
            for (int32_t a : {0, 1, 3}) {
                const int32_t k = a * int32_t(rbalbs(g));
                SCOPED_TRACE(name(g) + (table ? " table" : " no table") + " k " +
                             std::to_string(k));
                isofixture f;
                f.p.bootsize = 9000;
                f.geometry(g.S, g.L).bootinfo(table).adddir("A").build();
                const uint64_t per = g.L / 512;
                put64le(f.bootimage() + 2548, f.at.boot * per + 5);
                if (table)
                    f.writebootinfo();
                rig r(f.img, g.S);
                r.open();
                fakeseq before(1, g.L);
                r.st.place(f.at.spare, 1, &before);
                before.grow(&r.st, k);
                const uint32_t now = f.at.boot + uint32_t(k);
                const uint32_t n = (f.p.bootsize + g.L - 1) / g.L;
                std::vector<unsigned char> got = r.read(now, n);
                EXPECT_EQ(get64le(&got[2548]), now * per + 5);
                std::vector<unsigned char> want = f.blocks(f.at.boot, n);
                put64le(&want[2548], now * per + 5);
                if (table) {
                    put32le(&want[12], f.rba(now));
                    put32le(&want[20], tablesum(want, f.p.bootsize));
                    EXPECT_EQ(get32le(&got[20]), tablesum(got, f.p.bootsize))
                        << "the checksum does not cover the new value";
                }
                EXPECT_EQ(got, want);
            }
    // One off: not GRUB's boot info.
    isofixture f;
    f.p.bootsize = 9000;
    f.bootinfo().adddir("A").build();
    put64le(f.bootimage() + 2548, f.at.boot * 4 + 6);
    f.writebootinfo();
    rig r(f.img, 2048);
    r.open();
    fakeseq before(1, 2048);
    r.st.place(f.at.spare, 1, &before);
    before.grow(&r.st, 2);
    EXPECT_EQ(get64le(&r.read(f.at.boot + 2, 2)[2548]), f.at.boot * 4 + 6);
}

// El Torito counts in CD sectors of 2048 bytes whatever the logical block
// size (blocks where L is 2048 or more): read back from the served bytes
// alone after the root grew, the boot record's catalog pointer (sectors of
// S), the catalog's Load RBA and the boot info table's two addresses name
// the catalog, the boot image and the primary descriptor by their bytes.
TEST(bootcat, addressesin2048bytesectors)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.p.bootsize = 9000;
        f.geometry(g.S, g.L).bootinfo().build();
        const uint64_t unit = g.L < 2048 ? 2048 : g.L;
        openiso img(f.img, g.S);
        ASSERT_NE(img.get(), nullptr);
        growroot(img.get(), 200); // the root grows by some sectors
        const std::vector<unsigned char> out = img.read(0, img->lbcnt());
        ASSERT_FALSE(out.empty());
        const unsigned char* br = &out[size_t(17) * g.S];
        ASSERT_EQ(br[0], 0);
        const uint64_t cat = uint64_t(get32le(br + 71)) * g.S;
        ASSERT_LT(cat + 64, out.size());
        EXPECT_EQ(out[cat], 1) << "no validation entry where the boot record points";
        EXPECT_EQ(out[cat + 30], 0x55);
        EXPECT_EQ(out[cat + 31], 0xAA);
        const uint64_t boot = get32le(&out[cat + 40]) * unit;
        EXPECT_NE(boot, uint64_t(f.at.boot) * g.L) << "the boot image did not move";
        ASSERT_LE(boot + f.p.bootsize, out.size());
        bool same = true;
        for (uint32_t i = 64; i < f.p.bootsize; ++i)
            same = same && out[boot + i] == isofixture::bootbyte(i);
        EXPECT_TRUE(same) << "the Load RBA does not name the boot image";
        EXPECT_EQ(get32le(&out[boot + 12]) * unit, boot) << "the table's own address";
        EXPECT_EQ(get32le(&out[boot + 8]) * unit, uint64_t(16) * g.S)
            << "the table's descriptor address";
        EXPECT_EQ(get32le(&out[boot + 20]), tablesum(std::vector<unsigned char>(
                                                &out[boot], &out[boot] + f.p.bootsize),
                                            f.p.bootsize));
    }
}
