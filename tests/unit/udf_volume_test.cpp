// Loading UDF bridges made by genisoimage and pycdlib: every block the
// volume owns written back byte for byte, and a table of damaged sources,
// each refused with its reason.
#include "udf/fentry.h"
#include "udf/fid.h"
#include "udf/loader.h"
#include "udf/tag.h"
#include "udf/voldesc.h"
#include "udf/writer.h"
#include "udf_fixture.h"

#include "filesrc.h"
#include "runtime/errors.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

using namespace dravik;
using namespace dravik::udf;
using udftest::source;

// A source that keeps the code and text of the refusal it is told.
class heardsrc final : public datasrcx {
public:
    // The wrapped source is borrowed, so it must outlive this one.
    explicit heardsrc(datasrc* s) : src(s) {}
    int64_t size() override { return src->size(); }
    bool read(uint64_t off, void* buf, uint32_t len) override { return src->read(off, buf, len); }
    void refused(int32_t c, const char* text) override
    {
        code = c;
        why = text;
    }
    // Stays ix_none until a refusal arrives, so a creation that fails without saying why shows up
    // as a wrong code.
    int32_t code = ix_none;
    std::string why;

private:
    datasrc* src;
};

// The node of path, failing the test when there is none.
uint32_t lookup(volume& v, const std::string& path)
{
    // On a missing path the failure is recorded and the root returned, which keeps the callers'
    // index valid.
    uint32_t n = v.root;
    EXPECT_TRUE(udftest::lookup(v, path, &n)) << path;
    return n;
}

TEST(UdfVolume, EveryOwnedBlockIsTheSourcesByteForByte)
{
    for (const char* name : {"geniso", "win", "big"}) {
        filesrc src(source(name));
        ASSERT_TRUE(src.ok()) << name;
        volume v;
        refusal r;
        ASSERT_TRUE(loadvolume(&src, &v, &r)) << name << ": " << r.why;
        writer w(&v);
        // The list comes from the writer, so this test proves that the listed blocks are right,
        // while the counts further down prove that none of the main structures is absent from it.
        const std::vector<uint32_t> owned = w.owned();
        std::vector<byte> mine(v.L), theirs(v.L);
        size_t entries = 0;
        for (uint32_t lb : owned) {
            ASSERT_TRUE(w.getblock(lb, mine.data()));
            ASSERT_TRUE(src.read(uint64_t(lb) * v.L, theirs.data(), v.L));
            ASSERT_EQ(mine, theirs) << name << " block " << lb;
            const uint16_t id = get16(mine.data());
            // The first two bytes of a descriptor are its tag identifier. Entries are counted
            // beyond the partition's first block, so descriptors of the volume itself do not enter
            // the count.
            entries += lb > v.pstart && (id == tag::fe || id == tag::efe);
        }
        // Every structure is there: three recognition descriptors, two
        // anchors at least, both sequences, and one entry per node.
        EXPECT_GE(v.vrs.size(), 3u) << name;
        EXPECT_GE(v.anchors.size(), 2u) << name;
        EXPECT_EQ(entries, v.nodes.size()) << name;
        // v.lbcnt() is the first block past the volume, and the writer must not claim it.
        EXPECT_FALSE(w.getblock(v.lbcnt(), mine.data()));
        uint32_t files = 0, dirs = 0;
        for (const node& n : v.nodes)
            (n.dir ? dirs : files)++;
        EXPECT_EQ(files, v.files) << name;
        EXPECT_EQ(dirs, v.dirs) << name;
    }
}

TEST(UdfVolume, AFileOf4AndAHalfGiBIsKeptAsSeveralExtents)
{
    // pycdlib records the file as two entries of one name (as ISO 9660
    // records a multi-extent file): 4 GiB - 2 KiB in five extents, then
    // the rest.
    filesrc src(source("big"));
    volume v;
    refusal r;
    ASSERT_TRUE(loadvolume(&src, &v, &r)) << r.why;
    uint64_t total = 0;
    size_t most = 0;
    std::string s;
    for (const fidrec& f : v.nodes[v.root].fids) {
        // Identifiers without a child node are passed over, as are names that cannot be read. Two
        // entries named big.wim are expected, so the loop does not stop at the first.
        if (f.child == fidrec::none || !fidname(f.raw, &s) || s != "big.wim")
            continue;
        const node& n = v.nodes[f.child];
        uint64_t sum = 0;
        for (const extent& e : n.exts) {
            // The length field of an allocation descriptor has 30 bits for the length, the upper
            // two being the extent's type.
            EXPECT_LT(e.bytes(), 1u << 30);
            sum += e.bytes();
        }
        EXPECT_EQ(sum, get64(&n.head[fileentry().infolen()]));
        total += sum;
        most = std::max(most, n.exts.size());
    }
    // 4608 MiB is 4.5 GiB, reached by adding up both entries of the name.
    EXPECT_EQ(total, uint64_t(4608) << 20);
    // Four extents of at most 2^30 - 2048 bytes hold 4 GiB - 8 KiB, which is short of the first
    // entry's 4 GiB - 2 KiB, so a fifth is needed.
    EXPECT_GE(most, 5u);
}

// A damaged copy of the genisoimage source: damage gets the image's bytes
// and its clean model.
struct damage {
    const char* name;
    // The model tells where things lie in the image; a change has to be made in the bytes, since
    // the loader reads those alone.
    std::function<void(std::vector<byte>*, volume&)> apply;
    const char* why; // null: loads
    // The expected flag of the refusal: true where the source uses a form of UDF that is not kept,
    // false where it is damaged.
    bool unsupported;
};

// The pointer goes into the vector and is good until the image is resized. The block size is fixed
// at 2048, that of the source used here.
byte* blockat(std::vector<byte>* img, uint32_t lb) { return &(*img)[size_t(lb) * 2048]; }
// Recomputes CRC and checksum over the changed bytes with location and CRC length kept. Without it
// the loader would stop at the CRC, and the check the row is about would not be reached.
void reseal(byte* p) { sealtag(p, get32(p + tag::location), get16(p + tag::crclen)); }
byte* descof(std::vector<byte>* img, volume& v, uint16_t id)
{
    // Searches the main sequence and leaves the reserve one as it is, so a row using this damages
    // one of the two copies.
    for (const descblock& d : v.mainseq)
        if (get16(d.b.data()) == id)
            return blockat(img, d.lb);
    return nullptr;
}
byte* entryof(std::vector<byte>* img, volume& v, const std::string& path)
{
    // An ICB position counts from the partition's start, hence the added pstart.
    return blockat(img, v.pstart + v.nodes[lookup(v, path)].icb);
}
// The identifier of name in directory dir (the directory's data in one extent).
byte* fidof(std::vector<byte>* img, volume& v, const std::string& dir, const std::string& name)
{
    const node& d = v.nodes[dir.empty() ? v.root : lookup(v, dir)];
    size_t off = 0;
    std::string s;
    for (const fidrec& f : d.fids) {
        if (fidname(f.raw, &s) && s == name)
            return blockat(img, v.pstart + d.exts[0].pos) + off;
        // The offset is the sum of the identifiers before the wanted one, so it must also grow for
        // those whose name does not match or cannot be read.
        off += f.raw.size();
    }
    ADD_FAILURE() << name;
    return nullptr;
}
void typetwo(byte* lvd, const char* ident)
{
    // Writes one type 2 map over the existing one: type 2, length 64, and the identifier at byte
    // 5, after two reserved bytes and the identifier's own flags byte.
    memset(lvd + lvd::maps, 0, 64);
    lvd[lvd::maps] = 2;
    lvd[lvd::maps + 1] = 64;
    memcpy(lvd + lvd::maps + 5, ident, strlen(ident));
    put32(lvd + lvd::maplen, 64);
    // The CRC must now cover the longer map, so its length is recomputed and not kept. With maps
    // at byte 440 and a tag of 16 bytes it is 440 + 64 - 16, or 488.
    sealtag(lvd, get32(lvd + tag::location), uint16_t(lvd::maps + 64 - tag::size));
}

TEST(UdfVolume, DamagedSourcesAreRefusedWithTheirReason)
{
    const std::vector<byte> clean = udftest::readfile(source("geniso"));
    ASSERT_FALSE(clean.empty());
    volume cv;
    refusal cr;
    {
        memsrc s(clean);
        // The undamaged image must load first, as its model is what the rows use to find their
        // targets.
        ASSERT_TRUE(loadvolume(&s, &cv, &cr)) << cr.why;
    }
    const damage table[] = {
        {"none (the control)", [](std::vector<byte>*, volume&) {}, nullptr, false},
        {"directory loop", [](std::vector<byte>* i, volume& v) {
             byte* f = fidof(i, v, "sub", "deep");
             // The identifier's ICB is a long allocation descriptor: four bytes of length, then
             // the position. Here sub/deep is made to point back at sub, which closes a loop.
             put32(f + fid::icb + 4, v.nodes[lookup(v, "sub")].icb);
             reseal(f);
         }, "an entry is named twice in the tree (a directory loop or a hard link)", false},
        {"file named twice", [](std::vector<byte>* i, volume& v) {
             byte* f = fidof(i, v, "", "readme.txt");
             put32(f + fid::icb + 4, v.nodes[lookup(v, "sub/data.bin")].icb);
             reseal(f);
         }, "an entry is named twice in the tree (a directory loop or a hard link)", false},
        {"AD past the partition", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "sub/data.bin");
             put32(e + 176 + 4, v.plen - 1); // 10 240 bytes from the last block
             reseal(e);
         }, "an allocation descriptor reaches past its partition", false},
        {"AD position wraps", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "sub/data.bin");
             // 10 240 bytes are five blocks, and 0xFFFFFFFF + 5 is 4 in 32 bits, which would look
             // like a valid end. The check has to hold without that wrap.
             put32(e + 176 + 4, 0xFFFFFFFFu);
             reseal(e);
         }, "an allocation descriptor reaches past its partition", false},
        {"L_AD wraps", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "readme.txt");
             // The descriptors start at byte 176, and 176 + 0xFFFFFFF8 wraps to 168 in 32 bits, a
             // value inside the block.
             put32(e + 172, 0xFFFFFFF8u);
             reseal(e);
         }, "a file entry's lengths reach past its block", false},
        {"L_EA wraps with L_AD", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "readme.txt");
             // Together the two lengths come to 8 in 32 bits, so the entry would seem to end at
             // 184. Each length has to be bounded, not their wrapped sum.
             put32(e + 168, 0xFFFFFFF8u);
             put32(e + 172, 16);
             reseal(e);
         }, "a file entry's lengths reach past its block", false},
        {"length beyond the extents", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "readme.txt");
             put64(e + 56, uint64_t(1) << 62);
             reseal(e);
         }, "an entry's extents hold less than its information length", false},
        {"entry's CRC length", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "readme.txt");
             // The tag is sealed correctly over four bytes less, so CRC and checksum both hold and
             // the length alone is wrong.
             sealtag(e, get32(e + tag::location), uint16_t(get16(e + tag::crclen) - 4));
         }, "a file entry's CRC length is not its descriptor's", false},
        {"blocks recorded", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "sub/data.bin");
             put64(e + fileentry().lbrec(), get64(e + fileentry().lbrec()) + 1);
             reseal(e);
         }, "a file entry's logical blocks recorded disagree with its extents", false},
        {"bytes after a directory's identifiers", [](std::vector<byte>* i, volume& v) {
             const node& r = v.nodes[v.root];
             // The last byte of the block lies behind the root's identifiers, where no descriptor
             // covers it, so nothing needs to be sealed again.
             blockat(i, v.pstart + r.exts[0].pos)[2047] = 1;
         }, "a directory's blocks hold bytes after its identifiers", false},
        {"directory without its parent's identifier", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "sub/deep");
             put32(e + 172, 0); // no allocation descriptors: no data
             put64(e + 56, 0);
             put64(e + fileentry().lbrec(), 0);
             // Without allocation descriptors the entry ends at byte 176, and the CRC length has
             // to say so or the row would be refused for that instead.
             sealtag(e, get32(e + tag::location), uint16_t(176 - tag::size));
         }, "a directory's data does not begin with its parent's identifier", false},
        {"FID whose L_IU overruns", [](std::vector<byte>* i, volume& v) {
             byte* f = fidof(i, v, "", "readme.txt");
             // 65535 bytes of implementation use reach far past the directory's data, while the
             // tag stays valid.
             put16(f + fid::liu, 0xFFFF);
             reseal(f);
         }, "a file identifier descriptor overruns its directory", false},
        {"FID whose L_FI overruns", [](std::vector<byte>* i, volume& v) {
             byte* f = fidof(i, v, "sub", "deep");
             f[fid::lfi] = 255;
             reseal(f);
         }, "a file identifier descriptor overruns its directory", false},
        {"FID naming a non-entry", [](std::vector<byte>* i, volume& v) {
             byte* f = fidof(i, v, "", "readme.txt");
             put32(f + fid::icb + 4, 0); // the file set descriptor
             reseal(f);
         }, "an ICB is not a file entry", false},
        {"bad tag CRC", [](std::vector<byte>* i, volume& v) { descof(i, v, tag::lvd)[100] ^= 1; },
         "a descriptor fails its CRC", false},
        {"bad tag checksum", [](std::vector<byte>* i, volume& v) {
             // The checksum covers the tag and the CRC covers what follows it, so a flipped bit in
             // the serial number breaks the checksum alone.
             descof(i, v, tag::pvd)[tag::serial] ^= 1;
         }, "a descriptor tag fails its checksum", false},
        {"bad tag location", [](std::vector<byte>* i, volume& v) {
             byte* p = descof(i, v, tag::pd);
             // Sealed anew with a location one too high: the tag is sound in itself and wrong just
             // for the place it is in.
             sealtag(p, get32(p + tag::location) + 1, get16(p + tag::crclen));
         }, "a descriptor tag names another location than its own", false},
        {"bad FID location", [](std::vector<byte>* i, volume& v) {
             byte* f = fidof(i, v, "", "readme.txt");
             sealtag(f, get32(f + tag::location) + 1, get16(f + tag::crclen));
         }, "a descriptor tag names another location than its own", false},
        {"metadata partition", [](std::vector<byte>* i, volume& v) {
             typetwo(descof(i, v, tag::lvd), "*UDF Metadata Partition");
         }, "a metadata partition (UDF 2.50 and later) is not kept", true},
        {"virtual partition", [](std::vector<byte>* i, volume& v) {
             typetwo(descof(i, v, tag::lvd), "*UDF Virtual Partition");
         }, "a virtual partition (VAT) is not kept", true},
        {"sparable partition", [](std::vector<byte>* i, volume& v) {
             typetwo(descof(i, v, tag::lvd), "*UDF Sparable Partition");
         }, "a sparable partition is not kept", true},
        {"unknown type 2 map", [](std::vector<byte>* i, volume& v) {
             typetwo(descof(i, v, tag::lvd), "*Something Else");
         }, "a type 2 partition map of an unknown kind is not kept", true},
        {"space bitmap", [](std::vector<byte>* i, volume& v) {
             byte* p = descof(i, v, tag::pd);
             // The space tables are described by pairs of length and position, eight bytes each. A
             // length above zero in the second pair announces a bitmap of unallocated space.
             put32(p + pd::contentsuse + 8, 2048);
             reseal(p);
         }, "a space bitmap or table is not kept exact", true},
        {"strategy 4096", [](std::vector<byte>* i, volume& v) {
             byte* e = blockat(i, v.pstart + v.nodes[v.root].icb);
             put16(e + icbtag::strategy, 4096);
             reseal(e);
         }, "ICB strategy 4096 is not kept", true},
        {"extended ADs", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "readme.txt");
             // The low three bits of the flags hold the kind of allocation descriptor, so they are
             // cleared before the new kind goes in.
             put16(e + icbtag::flags, uint16_t((get16(e + icbtag::flags) & ~7) | ad_ext));
             reseal(e);
         }, "extended allocation descriptors are not kept", true},
        {"ADs continued", [](std::vector<byte>* i, volume& v) {
             byte* e = entryof(i, v, "readme.txt");
             // Setting the two upper bits of the length makes the extent type 3, which means that
             // further descriptors follow in another extent.
             put32(e + 176, get32(e + 176) | 0xC0000000u);
             reseal(e);
         }, "allocation descriptors continued in another extent are not kept", true},
        {"integrity continued", [](std::vector<byte>* i, volume& v) {
             byte* p = blockat(i, v.integrity[0].lb);
             put32(p + lvid::nextlen, 2048);
             reseal(p);
         }, "an integrity sequence continued in another extent is not kept", true},
        {"partition past the volume", [](std::vector<byte>* i, volume& v) {
             // Both sequences are changed alike, so the refusal comes from the partition's length
             // and not from a disagreement between them. A length of v.N blocks from a start above
             // zero must end past the volume.
             for (uint32_t lb : {v.mainseq[0].lb, v.resseq[0].lb})
                 for (uint32_t k = 0; k < 8; ++k) {
                     byte* p = blockat(i, lb + k);
                     if (get16(p) == tag::pd) {
                         put32(p + pd::length, v.N);
                         reseal(p);
                     }
                 }
         }, "the partition does not lie within the volume after block 256", false},
        {"no anchor at 256", [](std::vector<byte>* i, volume&) { blockat(i, 256)[20] ^= 1; },
         "no anchor volume descriptor pointer at block 256", false},
        {"no recognition sequence", [](std::vector<byte>* i, volume& v) {
             // The five-letter standard identifier follows the type byte, hence the + 1.
             memcpy(blockat(i, v.vrs[0].lb) + 1, "XXXXX", 5);
         }, "no UDF volume recognition sequence", true},
        {"truncated", [](std::vector<byte>* i, volume&) { i->resize(300 * 2048); },
         "one anchor volume descriptor pointer only", false},
    };
    for (const damage& t : table) {
        // A fresh image and model for each row, so one row's damage does not reach the next.
        std::vector<byte> img = clean;
        volume model = cv;
        t.apply(&img, model);
        memsrc s(img);
        volume v;
        // why starts as null so that the control's message can tell whether a reason was given at
        // all.
        refusal r = {nullptr, false, ix_none};
        const bool ok = loadvolume(&s, &v, &r);
        if (!t.why) {
            EXPECT_TRUE(ok) << t.name << ": " << (r.why ? r.why : "");
            continue;
        }
        ASSERT_FALSE(ok) << t.name;
        EXPECT_STREQ(r.why, t.why) << t.name;
        EXPECT_EQ(r.unsupported, t.unsupported) << t.name;
        // The flag and the code state the same fact twice; they must agree, since callers may look
        // at either.
        EXPECT_EQ(r.unsupported, r.code == ix_unsupported) << t.name;
        // The image refuses the bridge with the loader's reason and code
        // (a source without the sequence is no bridge to it, a truncated
        // one no whole ISO 9660 image).
        if (std::string(r.why) == "no UDF volume recognition sequence" || img.size() < clean.size())
            continue;
        // The memory functions are set before the image is created, as the library is to allocate
        // through them.
        setmemfuns([](uint32_t n) { return malloc(n); }, free);
        heardsrc h(&s);
        // The damaged bytes go through the public entry point this time, with heardsrc catching
        // what the image reports.
        EXPECT_EQ(nullptr, create_editableiso(&h, 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT))
            << t.name;
        EXPECT_EQ(r.code, h.code) << t.name << ": " << h.why;
        // The reason has to occur within the reported text, which may say more around it.
        EXPECT_NE(std::string::npos, h.why.find(r.why)) << t.name << ": " << h.why;
    }
}

TEST(UdfVolume, AFailingReadIsAnError)
{
    // The size says the whole image; reads in the partition fail.
    class failing : public datasrc {
    public:
        explicit failing(std::vector<byte> d) : m(std::move(d)) {}
        int64_t size() override { return m.size(); }
        bool read(uint64_t off, void* buf, uint32_t len) override
        {
            // Blocks 0 to 256 can be read, so the search gets as far as the anchor at 256; a read
            // that starts at block 257 or later fails.
            return off < 257 * 2048 && m.read(off, buf, len);
        }
        memsrc m;
    } s(udftest::readfile(source("geniso")));
    volume v;
    refusal r;
    // A failed read says nothing about the volume, so it has to come out as an exception and not
    // as a refusal in r.
    EXPECT_THROW(loadvolume(&s, &v, &r), error_io);
}

} // namespace
