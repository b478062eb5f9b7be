// The volume descriptor set: the sources it refuses, the geometry it
// fills, and the descriptors it serves as the image changes around them.
#include "volume/vds.h"

#include "store/store.h"
#include "iso/datetime.h"
#include "isofixture.h"
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string.h>
#include <string>
#include <vector>

using namespace dravik;

namespace {

// Values the two size functions report, distinct from the fixture's, so
// that a field written from them shows.
const uint32_t rootlenval = 0x00ABCDEF;
const uint32_t ptsizeval = 0x00012345;

// A descriptor set opened over a copy of an image, with its store and the
// geometry it fills.
struct rig {
    memsrc src;
    geometry geo;
    store st;
    std::unique_ptr<vds> vd;

    rig(const std::vector<unsigned char>& img, uint16_t S)
        : src(img), geo{S, 0, 0, 0, {}}, st(&src, &geo)
    {
    }
    void open(const lbfunc& rootlen, const lbfunc& ptsize)
    {
        vd.reset(new vds(&src, &st, &geo, rootlen, ptsize));
    }
    // The size functions give what the source has, as for an unedited image.
    void open(const isofixture& f) { open(fconst(f.at.rootlen), fconst(f.at.ptsize)); }
    std::vector<unsigned char> read(uint32_t lb, uint32_t n) const
    {
        return served(st, geo.lbsize, lb, n);
    }
};

// Makes the fixture's enhanced descriptor a Joliet one; returns it.
unsigned char* joliet(isofixture& f)
{
    f.evd()[6] = 1;                 // version 1: supplementary
    memcpy(f.evd() + 88, "%/E", 3); // UCS-2 level 3
    return f.evd();
}

struct refusal {
    const char* name;
    geom g;
    bool enh;
    std::function<void(isofixture&)> change;
    const char* expect;
    const char* says = nullptr; // a part of the reason's sentence, where set
};

// The sentence of the reason that f throws with, or "".
std::string sentence(const std::function<void()>& f)
{
    try {
        f();
    } catch (const reasoned& r) {
        return r.cause().text;
    } catch (...) {
    }
    return "";
}

void PrintTo(const refusal& r, std::ostream* os)
{
    *os << r.name;
}

class vdsrefusal : public ::testing::TestWithParam<refusal> {};

// Each case changes one field of a source the set accepts; the same
// source unchanged is accepted (vds.accepted).
TEST_P(vdsrefusal, thrown)
{
    const refusal& c = GetParam();
    isofixture f;
    f.geometry(c.g.S, c.g.L).enhanced(c.enh).build();
    c.change(f);
    rig r(f.img, c.g.S);
    EXPECT_EQ(thrown([&] { r.open(f); }), c.expect);
    if (c.says) {
        rig again(f.img, c.g.S);
        EXPECT_NE(std::string::npos, sentence([&] { again.open(f); }).find(c.says))
            << sentence([&] { again.open(f); });
    }
}


const refusal refusals[] = {
    {"source shorter than sector 19", g2k, false,
     [](isofixture& f) { f.img.resize(19 * 2048 - 1); }, "error_io"},
    {"source shorter than sector 20 and its volume", g2k, false,
     [](isofixture& f) { f.img.resize(20 * 2048 - 1); }, "error_badfmt"},
    {"primary type 2", g2k, false, [](isofixture& f) { f.pvd()[0] = 2; }, "error_badfmt"},
    {"primary without CD001", g2k, false, [](isofixture& f) { f.pvd()[5] = '2'; },
     "error_badfmt"},
    {"primary version 2", g2k, false, [](isofixture& f) { f.pvd()[6] = 2; }, "error_unsupfmt"},
    {"optional type L table", g2k, false, [](isofixture& f) { f.pvd()[144] = 1; },
     "error_unsupfmt"},
    {"optional type M table, low byte", g2k, false, [](isofixture& f) { f.pvd()[155] = 1; },
     "error_unsupfmt"},
    {"optional type M table, high byte", g2k, false, [](isofixture& f) { f.pvd()[152] = 1; },
     "error_unsupfmt"},
    {"volume set size 2", g2k, false, [](isofixture& f) { f.pvd()[120] = 2; }, "error_unsupfmt"},
    {"volume set size 257", g2k, false, [](isofixture& f) { f.pvd()[121] = 1; },
     "error_unsupfmt"},
    // The catalog at sector 1 and the byte at 3072 (the terminator's place
    // if L were 1536) keep the later checks passing for these two (but for
    // L = 256 those of the system area, in whose blocks every structure
    // then lies).
    {"L = 256", g2k, false,
     [](isofixture& f) {
         f.pvd()[128] = 0, f.pvd()[129] = 1;
         le32(f.bootrec() + 71, 1);
     },
     "error_badfmt"},
    {"L = 1536", g2k, false,
     [](isofixture& f) {
         f.pvd()[128] = 0, f.pvd()[129] = 6;
         f.bootrec()[1024] = 255;
     },
     "error_badfmt"},
    {"L = 4096 over S = 2048", g2k, false, [](isofixture& f) { f.pvd()[129] = 0x10; },
     "error_badfmt"},
    {"L = 0", g2k, false, [](isofixture& f) { f.pvd()[129] = 0; }, "error_badfmt"},
    {"source one byte short of L x V", g2k, false, [](isofixture& f) { f.img.pop_back(); },
     "error_badfmt"},
    {"source one byte short, S 4096", g4k, true, [](isofixture& f) { f.img.pop_back(); },
     "error_badfmt"},
    {"volume space one block more than the source", g512, false,
     [](isofixture& f) { le32(f.pvd() + 80, f.at.volspace + 1); }, "error_badfmt"},
    {"root extent V", g2k, false, [](isofixture& f) { le32(f.pvd() + 158, f.at.volspace); },
     "error_badfmt"},
    {"boot record without CD001", g2k, false, [](isofixture& f) { f.bootrec()[1] = 'c'; },
     "error_badfmt"},
    // Without a boot record, sector 17 holds the next descriptor of the set.
    {"a second primary descriptor at sector 17", g2k, false,
     [](isofixture& f) { f.bootrec()[0] = 1; }, "error_badfmt"},
    {"boot record version 2", g2k, false, [](isofixture& f) { f.bootrec()[6] = 2; },
     "error_unsupfmt"},
    {"boot system identifier changed", g2k, false, [](isofixture& f) { f.bootrec()[7] = 'e'; },
     "error_badfmt"},
    {"boot system identifier padded with a space", g2k, false,
     [](isofixture& f) { f.bootrec()[30] = ' '; }, "error_badfmt"},
    {"boot system identifier, last byte", g2k, false, [](isofixture& f) { f.bootrec()[38] = 1; },
     "error_badfmt"},
    {"catalog sector times S/L wraps to 0, S/L 2", g4k, false,
     [](isofixture& f) { le32(f.bootrec() + 71, 0x80000000u); }, "error_badfmt"},
    {"catalog sector times S/L wraps to 0, S/L 4", g512, false,
     [](isofixture& f) { le32(f.bootrec() + 71, 0x40000000u); }, "error_badfmt"},
    {"catalog block V", g2k, false,
     [](isofixture& f) { le32(f.bootrec() + 71, f.at.volspace); }, "error_badfmt"},
    {"catalog block V, S/L 4", g512, false,
     [](isofixture& f) { le32(f.bootrec() + 71, f.at.volspace / 4); }, "error_badfmt"},
    {"terminator without CD001", g2k, false, [](isofixture& f) { f.term()[1] = 'X'; },
     "error_badfmt"},
    {"enhanced descriptor without CD001", g4k, true, [](isofixture& f) { f.evd()[2] = 'd'; },
     "error_badfmt"},
    {"supplementary descriptor version 3", g2k, true,
     [](isofixture& f) { f.evd()[6] = 3; }, "error_badfmt"},
    {"partition descriptor at 18", g2k, true, [](isofixture& f) { f.evd()[0] = 3; },
     "error_badfmt"},
    {"supplementary descriptor without CD001", g4k, true,
     [](isofixture& f) { f.evd()[0] = 2, f.evd()[6] = 1, f.evd()[3] = 'x'; }, "error_badfmt"},
    {"second boot record at 18", g2k, false, [](isofixture& f) { f.term()[0] = 0; },
     "error_badfmt"},
    {"no terminator after the enhanced descriptor", g4k, true,
     [](isofixture& f) { f.term()[0] = 254; }, "error_badfmt"},
    {"enhanced root extent differs", g2k, true, [](isofixture& f) { f.evd()[158] ^= 1; },
     "error_badfmt"},
    {"enhanced volume space differs", g512, true, [](isofixture& f) { f.evd()[80] ^= 1; },
     "error_badfmt"},
    {"enhanced type L location differs", g2k, true, [](isofixture& f) { f.evd()[140] ^= 1; },
     "error_unsupfmt"},
    {"enhanced type M location differs", g4k, true, [](isofixture& f) { f.evd()[151] ^= 1; },
     "error_unsupfmt"},
    {"enhanced path table size differs", g2k, true, [](isofixture& f) { f.evd()[132] ^= 1; },
     "error_badfmt"},
    {"type L location V", g2k, false,
     [](isofixture& f) { le32(f.pvd() + 140, f.at.volspace); }, "error_badfmt"},
    {"type M location V", g512, false,
     [](isofixture& f) { be32(f.pvd() + 148, f.at.volspace); }, "error_badfmt"},
    {"type L location V, empty tables", g2k, false,
     [](isofixture& f) {
         le32(f.pvd() + 140, f.at.volspace);
         le32(f.pvd() + 132, 0);
     },
     "error_badfmt"},
    {"type M location V, empty tables", g4k, false,
     [](isofixture& f) {
         be32(f.pvd() + 148, f.at.volspace);
         le32(f.pvd() + 132, 0);
     },
     "error_badfmt"},
    {"type L table one byte past V", g2k, false,
     [](isofixture& f) {
         le32(f.pvd() + 140, f.at.volspace - 1);
         le32(f.pvd() + 132, 2048 + 1);
     },
     "error_badfmt"},
    {"type M table one byte past V", g512, false,
     [](isofixture& f) {
         be32(f.pvd() + 148, f.at.volspace - 2);
         le32(f.pvd() + 132, 2 * 512 + 1);
     },
     "error_badfmt"},
    {"path table size beyond the volume", g2k, false,
     [](isofixture& f) { le32(f.pvd() + 132, 0xFFFFFFFFu); }, "error_badfmt"},
    // The system area (sectors 0 to 15) is not the volume's: no path table
    // nor boot catalog lies there.
    {"type L table in the system area", g2k, false, [](isofixture& f) { le32(f.pvd() + 140, 15); },
     "error_badfmt", "lies in the system area"},
    {"type M table at block 0", g2k, false, [](isofixture& f) { be32(f.pvd() + 148, 0); },
     "error_badfmt", "lies in the system area"},
    {"type L table in the system area's last block, S/L 4", g512, false,
     [](isofixture& f) { le32(f.pvd() + 140, 16 * 4 - 1); }, "error_badfmt",
     "lies in the system area"},
    {"boot catalog in the system area", g2k, false,
     [](isofixture& f) { le32(f.bootrec() + 71, 15); }, "error_badfmt", "lies in the system area"},
    {"boot catalog in the system area, enhanced, S/L 2", g4k, true,
     [](isofixture& f) { le32(f.bootrec() + 71, 15); }, "error_badfmt", "lies in the system area"},
    // So is a catalog at sector 1, and a volume that ends with its set (or
    // the reader with it): the only room it has for its catalog and path
    // tables is the system area.
    {"catalog at sector 1", g2k, false, [](isofixture& f) { le32(f.bootrec() + 71, 1); },
     "error_badfmt", "lies in the system area"},
    {"volume space ends with the terminator", g2k, false,
     [](isofixture& f) { lowvolume(f, 19); }, "error_badfmt", "lies in the system area"},
    {"volume space ends with the terminator, enhanced, S/L 2", g4k, true,
     [](isofixture& f) { lowvolume(f, 20 * 2); }, "error_badfmt", "lies in the system area"},
    {"volume space ends with the terminator, S/L 4", g512, false,
     [](isofixture& f) { lowvolume(f, 19 * 4); }, "error_badfmt", "lies in the system area"},
    {"reader ends with the terminator", g2k, false,
     [](isofixture& f) { lowvolume(f, 19), f.img.resize(19 * 2048); }, "error_badfmt",
     "lies in the system area"},
    {"reader ends with the terminator, enhanced", g2k, true,
     [](isofixture& f) { lowvolume(f, 20), f.img.resize(20 * 2048); }, "error_badfmt",
     "lies in the system area"},
    {"reader ends with the terminator, enhanced, S/L 2", g4k, true,
     [](isofixture& f) { lowvolume(f, 20 * 2), f.img.resize(20 * 4096); }, "error_badfmt",
     "lies in the system area"},
    {"reader ends with the terminator, enhanced, S/L 4", g512, true,
     [](isofixture& f) { lowvolume(f, 20 * 4), f.img.resize(20 * 2048); }, "error_badfmt",
     "lies in the system area"},
    // Descriptors at sectors 16 and 17 (and 18), then the terminator.
    {"volume space ends before the terminator", g2k, false,
     [](isofixture& f) { lowvolume(f, 18); }, "error_badfmt",
     "the volume descriptor set runs past the volume"},
    {"volume space ends before the terminator, enhanced, S/L 2", g4k, true,
     [](isofixture& f) { lowvolume(f, 19 * 2); }, "error_badfmt",
     "is neither a volume descriptor nor the terminator"},
    {"volume space ends in the terminator's sector, S/L 4", g512, false,
     [](isofixture& f) { lowvolume(f, 19 * 4 - 1); }, "error_badfmt",
     "the volume descriptor set runs past the volume"},
    {"volume space ends inside the descriptors", g2k, true,
     [](isofixture& f) { lowvolume(f, 17); }, "error_badfmt",
     "is neither a volume descriptor nor the terminator"},
    // The Joliet descriptor (the enhanced one made supplementary, "%/E") is
    // checked as the primary is.
    {"Joliet: optional type L table", g2k, true,
     [](isofixture& f) { joliet(f)[144] = 1; }, "error_unsupfmt"},
    {"Joliet: optional type M table", g2k, true,
     [](isofixture& f) { joliet(f)[155] = 1; }, "error_unsupfmt"},
    {"Joliet: volume set size 2", g2k, true,
     [](isofixture& f) { joliet(f)[120] = 2; }, "error_unsupfmt"},
    {"Joliet: another block size", g2k, true,
     [](isofixture& f) { joliet(f)[129] = 4; }, "error_badfmt"},
    {"Joliet: volume space beyond the primary's", g2k, true,
     [](isofixture& f) { le32(joliet(f) + 80, f.at.volspace + 1); }, "error_badfmt"},
    {"Joliet: root extent V", g2k, true,
     [](isofixture& f) { le32(joliet(f) + 158, f.at.volspace); }, "error_badfmt"},
    {"Joliet: type L table at V", g2k, true,
     [](isofixture& f) { le32(joliet(f) + 140, f.at.volspace); }, "error_badfmt"},
    {"Joliet: type M table at V", g2k, true,
     [](isofixture& f) { be32(joliet(f) + 148, f.at.volspace); }, "error_badfmt"},
    {"Joliet: type L table in the system area", g2k, true,
     [](isofixture& f) { le32(joliet(f) + 140, 3); }, "error_badfmt", "lies in the system area"},
    {"Joliet: path table size beyond the volume", g2k, true,
     [](isofixture& f) { le32(joliet(f) + 132, 0xFFFFFFFFu); }, "error_badfmt"},
};

INSTANTIATE_TEST_SUITE_P(vds, vdsrefusal, ::testing::ValuesIn(refusals));

struct acceptance {
    const char* name;
    geom g;
    bool enh;
    std::function<void(isofixture&)> change;
};

void PrintTo(const acceptance& a, std::ostream* os)
{
    *os << a.name;
}

class vdsaccepted : public ::testing::TestWithParam<acceptance> {};

TEST_P(vdsaccepted, opens)
{
    const acceptance& c = GetParam();
    isofixture f;
    f.geometry(c.g.S, c.g.L).enhanced(c.enh).build();
    c.change(f);
    rig r(f.img, c.g.S);
    EXPECT_EQ(thrown([&] { r.open(f); }), "none");
}

void same(isofixture&) {}

const acceptance acceptances[] = {
    {"S 2048, L 2048", g2k, false, same},
    {"S 2048, L 2048, enhanced", g2k, true, same},
    {"S 4096, L 2048", g4k, false, same},
    {"S 4096, L 2048, enhanced", g4k, true, same},
    {"S 2048, L 512", g512, false, same},
    {"S 2048, L 512, enhanced", g512, true, same},
    {"source longer than L x V", g2k, false, [](isofixture& f) { f.img.resize(f.img.size() + 1); }},
    {"root extent V - 1", g2k, false,
     [](isofixture& f) { le32(f.pvd() + 158, f.at.volspace - 1); }},
    {"catalog in the last sector", g4k, false,
     [](isofixture& f) { le32(f.bootrec() + 71, f.at.volspace / 2 - 1); }},
    {"boot identifier not examined", g2k, false,
     [](isofixture& f) { memset(f.bootrec() + 39, 'X', 32); }},
    {"terminator after the enhanced set with any bytes 1 to 6", g2k, true,
     [](isofixture& f) { memset(f.term() + 1, 'X', 6); }},
    {"terminator bytes 6 on not examined", g2k, false,
     [](isofixture& f) { memset(f.term() + 6, 'X', 100); }},
    {"volume space big-endian half disagrees", g2k, false,
     [](isofixture& f) { be32(f.pvd() + 84, 7); }},
    {"block size big-endian half disagrees", g512, false,
     [](isofixture& f) { f.pvd()[130] = 0xFF; }},
    {"volume set size big-endian half disagrees", g2k, false,
     [](isofixture& f) { f.pvd()[123] = 9; }},
    {"type L table ends at V", g2k, false,
     [](isofixture& f) {
         le32(f.pvd() + 140, f.at.volspace - 1);
         le32(f.pvd() + 132, 2048);
     }},
    {"type M table ends at V", g512, false,
     [](isofixture& f) {
         be32(f.pvd() + 148, f.at.volspace - 2);
         le32(f.pvd() + 132, 2 * 512);
     }},
    {"enhanced big-endian halves not compared", g2k, true,
     [](isofixture& f) { f.evd()[87] ^= 1, f.evd()[165] ^= 1, f.evd()[139] ^= 1; }},
    {"boot record byte 1024 not examined", g2k, false,
     [](isofixture& f) { f.bootrec()[1024] = 255; }},
    {"empty path tables", g4k, false, [](isofixture& f) { le32(f.pvd() + 132, 0); }},
    {"supplementary descriptor version 1, then terminator", g2k, true,
     [](isofixture& f) { f.evd()[6] = 1; }},
    {"supplementary descriptor, S/L 4", g512, true, [](isofixture& f) { f.evd()[6] = 1; }},
    {"a stray byte that is not a UDF bridge", g2k, false,
     [](isofixture& f) { memcpy(f.block(f.at.spare) + 1, "BEA02", 5); }},
};

INSTANTIATE_TEST_SUITE_P(vds, vdsaccepted, ::testing::ValuesIn(acceptances));

TEST(vds, sectorsizebelow2048)
{
    isofixture f;
    f.build();
    rig r(f.img, 1024);
    try {
        r.open(f);
        ADD_FAILURE() << "S = 1024 accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad lssize");
    }
}

TEST(vds, failedreads)
{
    for (bool enh : {false, true}) {
        SCOPED_TRACE(enh ? "enhanced" : "plain");
        isofixture f;
        f.geometry(4096, 2048).enhanced(enh).build();
        const uint64_t S = 4096;
        struct {
            uint64_t from, to;
            const char* expect;
        } cases[] = {
            {16 * S + 100, 16 * S + 101, "error_io"},  // the descriptors
            {19 * S + S - 1, 19 * S + S, "error_io"},  // their last byte
            {20 * S + 1, 20 * S + 6, enh ? "error_io" : "none"}, // UDF check
            {20 * S + 6, 20 * S + 7, "none"},
        };
        for (const auto& c : cases) {
            failsrc src(f.img, c.from, c.to);
            geometry geo{4096, 0, 0, 0, {}};
            store st(&src, &geo);
            EXPECT_EQ(thrown([&] {
                          vds v(&src, &st, &geo, fconst(0), fconst(0));
                      }),
                      c.expect)
                << "read failing at " << c.from;
        }
    }
}

// A source that cannot tell its size cannot be checked to hold the volume.
TEST(vds, unknownsourcesize)
{
    struct unknown final : datasrc {
        memsrc bytes;
        explicit unknown(const std::vector<unsigned char>& img) : bytes(img) {}
        int64_t size() override { return INT64_MAX; }
        bool read(uint64_t o, void* b, uint32_t n) override { return bytes.read(o, b, n); }
    };
    isofixture f;
    f.build();
    unknown src(f.img);
    geometry geo{2048, 0, 0, 0, {}};
    store st(&src, &geo);
    EXPECT_EQ(thrown([&] { vds v(&src, &st, &geo, fconst(0), fconst(0)); }), "error_io");
}

TEST(vds, placementrefused)
{
    isofixture f;
    f.geometry(2048, 512).build();
    rig r(f.img, 2048);
    r.geo = f.geo();
    fakeseq other(1, 512);
    r.st.place(16 * 4 + 5, 1, &other); // within the boot record's sector
    EXPECT_EQ(thrown([&] { r.open(f); }), "error_internal");
}

TEST(vds, fillsgeometry)
{
    for (const geom& g : geometries)
        for (bool enh : {false, true}) {
            SCOPED_TRACE(std::to_string(g.S) + "/" + std::to_string(g.L) + (enh ? " enh" : ""));
            isofixture f;
            f.geometry(g.S, g.L).enhanced(enh).adddir("A").build();
            rig r(f.img, g.S);
            r.open(f);
            EXPECT_EQ(r.geo.secsize, g.S);
            EXPECT_EQ(r.geo.lbsize, g.L);
            EXPECT_EQ(r.geo.lbpersec, g.S / g.L);
            EXPECT_EQ(r.geo.volspace, f.at.volspace);
            EXPECT_EQ(r.vd->bootcatlb(), f.at.catalog);
            EXPECT_EQ(r.vd->lpathtlb(), f.at.lpath);
            EXPECT_EQ(r.vd->mpathtlb(), f.at.mpath);
            EXPECT_EQ(r.vd->pathtsize(), f.at.ptsize);
            EXPECT_EQ(std::vector<unsigned char>(r.vd->rootrec(), r.vd->rootrec() + 34),
                      std::vector<unsigned char>(f.pvd() + 156, f.pvd() + 190));
        }
}

// The catalog sector counts sectors of S bytes, the block L-sized blocks.
TEST(vds, catalogsectorscaled)
{
    isofixture f;
    f.geometry(4096, 2048).build();
    le32(f.bootrec() + 71, 20);
    rig r(f.img, 4096);
    r.open(f);
    EXPECT_EQ(r.vd->bootcatlb(), 40u);
    EXPECT_EQ(r.read(34, 1)[71], 20);
}

// The sequence covers the descriptors up to, not including, the
// terminator: after the source's sectors 16 on have been overwritten, the
// descriptors still come from the copy and the rest from the source.
TEST(vds, servesitsblocksthenreadsthrough)
{
    for (const geom& g : geometries)
        for (bool enh : {false, true}) {
            SCOPED_TRACE(std::to_string(g.S) + "/" + std::to_string(g.L) + (enh ? " enh" : ""));
            isofixture f;
            f.geometry(g.S, g.L).enhanced(enh).build();
            rig r(f.img, g.S);
            r.open(f);
            // The set, terminator included, is served from the copies taken
            // at open; the sector after it is read through.
            const uint32_t lps = g.S / g.L, first = 16 * lps, n = (enh ? 4 : 3) * lps;
            memset(&r.src.data[size_t(first) * g.L], 0x5A, size_t(5) * g.S);
            const std::vector<unsigned char> got = r.read(first, 5 * lps);
            EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + size_t(n) * g.L),
                      f.blocks(first, n))
                << "descriptors not the source's";
            EXPECT_EQ(std::vector<unsigned char>(got.begin() + size_t(n) * g.L, got.end()),
                      std::vector<unsigned char>(size_t(5 * lps - n) * g.L, 0x5A))
                << "what follows the terminator is not read through";
        }
}

// The fields an edit can change, as getlbs writes them after a sequence
// before everything has grown by k blocks.
std::vector<unsigned char> expected(isofixture& f, unsigned char* d, uint32_t k)
{
    std::vector<unsigned char> v(d, d + f.p.lbsize);
    both32(&v[80], f.at.volspace + k);
    both32(&v[158], f.at.root + k);
    both32(&v[166], rootlenval);
    le32(&v[140], f.at.lpath + k);
    be32(&v[148], f.at.mpath + k);
    both32(&v[132], ptsizeval);
    return v;
}

TEST(vds, patchesaftergrowth)
{
    for (const geom& g : geometries) {
        const uint32_t lps = g.S / g.L;
        for (uint32_t k : {0u, lps, 3 * lps}) {
            SCOPED_TRACE(std::to_string(g.S) + "/" + std::to_string(g.L) + " k " +
                         std::to_string(k));
            isofixture f;
            f.geometry(g.S, g.L).enhanced().adddir("A").build();
            rig r(f.img, g.S);
            r.open(fconst(rootlenval), fconst(ptsizeval));
            fakeseq grower(1, g.L);
            r.st.place(f.at.spare, 1, &grower);
            grower.grow(&r.st, int32_t(k));
            const std::vector<unsigned char> got = r.read(16 * lps, 3 * lps);
            EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + g.L),
                      expected(f, f.pvd(), k));
            EXPECT_EQ(std::vector<unsigned char>(got.begin() + 2 * lps * g.L,
                                                 got.begin() + (2 * lps + 1) * g.L),
                      expected(f, f.evd(), k));
            std::vector<unsigned char> br = f.blocks(f.at.bootrec, 1);
            le32(&br[71], f.at.catalog / lps + k / lps);
            EXPECT_EQ(std::vector<unsigned char>(got.begin() + lps * g.L,
                                                 got.begin() + (lps + 1) * g.L),
                      br);
        }
    }
}

// The size functions are asked at every request, not when the set is made.
TEST(vds, sizesaskedateachrequest)
{
    isofixture f;
    f.build();
    uint32_t rootlen = 2048, ptsize = 10;
    rig r(f.img, 2048);
    r.open([&] { return rootlen; }, [&] { return ptsize; });
    rootlen = 6144;
    ptsize = 2050;
    std::vector<unsigned char> want = f.blocks(16, 1);
    both32(&want[166], 6144);
    both32(&want[132], 2050);
    EXPECT_EQ(r.read(16, 1), want);
}

TEST(vds, volumespacewrittenbothhalves)
{
    isofixture f;
    f.build();
    be32(f.pvd() + 84, 7);
    rig r(f.img, 2048);
    r.open(f);
    std::vector<unsigned char> want = f.blocks(16, 1);
    be32(&want[84], f.at.volspace);
    EXPECT_EQ(r.read(16, 1), want);
}

// S = 4096, L = 2048: one block of growth before the catalog leaves it off
// a sector boundary, which the boot record cannot point at.
TEST(vds, catalogoffsectorboundary)
{
    isofixture f;
    f.geometry(4096, 2048).build();
    rig r(f.img, 4096);
    r.open(f);
    fakeseq grower(1, 2048);
    r.st.place(f.at.spare, 1, &grower);
    grower.grow(&r.st, 1);
    std::vector<unsigned char> buf(4 * 2048, 0xEE);
    EXPECT_EQ(thrown([&] { r.st.getlbs(32, 4, buf.data()); }), "error_internal");
    EXPECT_EQ(buf, std::vector<unsigned char>(4 * 2048, 0xEE)) << "something was copied";
    grower.grow(&r.st, 1);
    EXPECT_EQ(r.read(34, 1)[71], f.at.catalog / 2 + 1);
}

TEST(vds, setdate)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(std::to_string(g.S) + "/" + std::to_string(g.L));
        isofixture f;
        f.geometry(g.S, g.L).enhanced().build();
        rig r(f.img, g.S);
        r.open(f);
        const uint32_t lps = g.S / g.L;
        EXPECT_EQ(r.read(16 * lps, 1), f.blocks(16 * lps, 1)) << "date changed without setdate";
        r.vd->setdate(parse_voltime("2024-05-06T07:08:09.10+02:00"));
        const unsigned char want[17] = {'2', '0', '2', '4', '0', '5', '0', '6', '0',
                                        '7', '0', '8', '0', '9', '1', '0', 8};
        for (uint32_t d : {16 * lps, 18 * lps}) {
            // A whole sector: with L = 512 the date lies in the second block.
            std::vector<unsigned char> w = f.blocks(d, lps);
            memcpy(&w[830], want, 17);
            EXPECT_EQ(r.read(d, lps), w) << "descriptor at " << d;
        }
    }
}

// Through the image object: create refuses the sources above and serves
// an unedited image's descriptors as the source has them.
TEST(vds, throughtheimage)
{
    struct {
        const char* name;
        std::function<void(isofixture&)> change;
        bool opens;
        uint32_t second; // the enhanced descriptor's sector
    } cases[] = {
        {"unchanged", same, true, 18},
        // A data volume: the enhanced descriptor at 17, no boot record.
        {"no boot record",
         [](isofixture& f) {
             const size_t S = size_t(f.evd() - f.bootrec());
             memcpy(f.bootrec(), f.evd(), S);
             memcpy(f.evd(), f.block(f.at.term), S);
         },
         true, 17},
        {"volume set size 2", [](isofixture& f) { f.pvd()[120] = 2; }, false, 18},
        {"L = 1536", [](isofixture& f) { f.pvd()[129] = 6, f.pvd()[128] = 0; }, false, 18},
        // An extended area that holds no UDF volume (the image's refusal,
        // made once the set is read).
        {"BEA01 alone", [](isofixture& f) { memcpy(f.block(f.at.spare) + 1, "BEA01", 5); },
         false, 18},
        {"short source", [](isofixture& f) { f.img.pop_back(); }, false, 18},
    };
    for (const geom& g : geometries)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(g.S) + "/" + std::to_string(g.L) + " " + c.name);
            isofixture f;
            f.geometry(g.S, g.L).enhanced().adddir("A").adddir("A/B").addfile("F;1", 5000).build();
            c.change(f);
            openiso img(f.img, g.S);
            ASSERT_EQ(img.get() != nullptr, c.opens);
            if (!img.get())
                continue;
            const uint32_t lps = g.S / g.L;
            EXPECT_EQ(img.read(16 * lps, 4 * lps), f.blocks(16 * lps, 4 * lps));
            EXPECT_EQ(img->setdate("2024-05-06T07:08:09Z"), 1);
            EXPECT_EQ(img->setdate("2024-13-06T07:08:09Z"), 0);
            for (uint32_t d : {16 * lps, c.second * lps}) {
                std::vector<unsigned char> w = f.blocks(d, lps);
                memcpy(&w[830], "2024050607080900", 16);
                w[846] = 0;
                EXPECT_EQ(img.read(d, lps), w) << "descriptor at " << d;
            }
        }
}

// A volume space that ended before the descriptor set was accepted: the
// store computed its block count from the set's blocks beyond V, so added
// files began past the end of the image, every one at the same block. A
// volume that ends with the set has its root in the system area, which is
// refused as well; four sectors more hold the root, the catalog and the
// path tables.
TEST(vds, volumeendingbeforeterminator)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        const uint32_t lps = g.S / g.L;
        const struct {
            uint32_t V, rootsec;
        } cases[] = {{10 * lps, 4}, {19 * lps - 1, 4}, {19 * lps, 4}, {23 * lps, 19}};
        for (const auto& c : cases) {
            const uint32_t V = c.V;
            SCOPED_TRACE(V);
            isofixture f;
            f.geometry(g.S, g.L).build();
            lowvolume(f, V, c.rootsec, c.rootsec == 19 ? 20 : 1);
            openiso img(f.img, g.S);
            ASSERT_EQ(img.get() != nullptr, V == 23 * lps);
            if (!img.get())
                continue;
            memsrc data(std::vector<unsigned char>(5000, 7));
            editableimg::file* a = img->root()->addfile("A;1", "2026-12-22T12:00:00Z", &data);
            editableimg::file* b = img->root()->addfile("B;1", "2026-12-22T12:00:00Z", &data);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            // Each file fills whole sectors; the source's blocks after the
            // volume stay after them.
            const uint32_t n = img->lbcnt(), blocks = (5000 + g.L - 1) / g.L;
            const uint32_t span = (5000 + g.S - 1) / g.S * lps;
            const uint32_t after = uint32_t(f.img.size() / g.L) - V;
            EXPECT_EQ(b->firstlb(), a->firstlb() + span);
            EXPECT_EQ(n, b->firstlb() + span + after);
            EXPECT_TRUE(img.read(n - after, after) == f.blocks(V, after));
            EXPECT_EQ(img.read(b->firstlb() + blocks - 1, 1).size(), size_t(g.L));
        }
    }
}

TEST(vds, sectorsizesrefusedbycreate)
{
    isofixture f;
    f.build();
    for (uint32_t S : {0u, 512u, 1024u, 2047u, 3072u, 65536u}) {
        openiso img(f.img, S);
        EXPECT_EQ(img.get(), nullptr) << S;
    }
}

TEST(vds, genisoimage)
{
    for (bool table : {false, true}) {
        const std::vector<unsigned char> iso = genisoimage(table);
        if (iso.empty())
            GTEST_SKIP() << "genisoimage not available";
        openiso img(iso, 2048);
        ASSERT_NE(img.get(), nullptr);
        EXPECT_EQ(img.read(16, 4),
                  std::vector<unsigned char>(iso.begin() + 16 * 2048, iso.begin() + 20 * 2048));
    }
}

} // namespace
// A set longer than the four sectors read first: a supplementary (Joliet)
// descriptor at 18, an enhanced descriptor at 19, the terminator at 20. The
// supplementary descriptor is served as a terminator, the enhanced one with
// its fields patched, the terminator as read.
TEST(vds, supplementaryservedasterminator)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        isofixture f;
        f.p.spare = 4;
        f.geometry(g.S, g.L).enhanced().adddir("A").build();
        const std::vector<unsigned char> evd(f.evd(), f.evd() + g.S);
        f.evd()[6] = 1;                                    // version 1: supplementary
        memcpy(f.evd() + 88, "%/E", 3);                    // Joliet's escape sequence
        memcpy(f.term(), evd.data(), g.S);                 // the enhanced descriptor at 19
        std::vector<unsigned char> term(g.S, 0);
        term[0] = 255, memcpy(&term[1], "CD001", 5), term[6] = 1;
        memcpy(f.sector(20), term.data(), g.S);
        const uint32_t lps = g.S / g.L;
        rig r(f.img, g.S);
        r.open(fconst(rootlenval), fconst(ptsizeval));
        fakeseq grower(1, g.L);
        r.st.place(22 * lps, 1, &grower);
        grower.grow(&r.st, int32_t(lps));
        const std::vector<unsigned char> got = r.read(18 * lps, 3 * lps);
        const size_t S = g.S;
        EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + S), term)
            << "the supplementary descriptor is not served as a terminator";
        std::vector<unsigned char> e = evd;
        const std::vector<unsigned char> patched = expected(f, e.data(), lps);
        std::copy(patched.begin(), patched.end(), e.begin());
        EXPECT_EQ(std::vector<unsigned char>(got.begin() + S, got.begin() + 2 * S), e)
            << "the enhanced descriptor after it is not patched";
        memset(&r.src.data[20 * S], 0x5A, 2 * S);
        std::vector<unsigned char> tail = term;
        tail.resize(2 * S, 0x5A);
        EXPECT_EQ(r.read(20 * lps, 2 * lps), tail)
            << "the terminator is not served from the set, or what follows not read through";
    }
}

// Seventeen descriptors before the terminator are more than a set holds.
TEST(vds, longestset)
{
    for (uint32_t n : {16u, 17u}) {
        isofixture f;
        f.p.spare = 20;
        f.enhanced().build();
        const std::vector<unsigned char> evd(f.evd(), f.evd() + 2048);
        for (uint32_t k = 2; k < n; ++k)
            memcpy(f.sector(16 + k), evd.data(), 2048);
        unsigned char* t = f.sector(16 + n);
        memset(t, 0, 2048);
        t[0] = 255, memcpy(t + 1, "CD001", 5), t[6] = 1;
        rig r(f.img, 2048);
        EXPECT_EQ(thrown([&] { r.open(f); }), n == 16 ? "none" : "error_badfmt") << n;
    }
}

// The Joliet fixture of the refusal cases, unchanged, is accepted and seen
// as Joliet; with an escape sequence Joliet does not use it is another
// supplementary descriptor, whose fields are not checked.
TEST(vds, jolietrecognised)
{
    for (const char* esc : {"%/E", "%/@", "%/C", "%/F"}) {
        SCOPED_TRACE(esc);
        isofixture f;
        f.enhanced().build();
        memcpy(joliet(f) + 88, esc, 3);
        le32(f.evd() + 158, f.at.volspace); // refused, were it checked
        rig r(f.img, 2048);
        const bool isjoliet = esc[2] != 'F';
        EXPECT_EQ(thrown([&] { r.open(f); }), isjoliet ? "error_badfmt" : "none");
        le32(f.evd() + 158, f.at.root);
        rig ok(f.img, 2048);
        ok.open(f);
        EXPECT_EQ(ok.vd->joliet(), isjoliet);
    }
}
