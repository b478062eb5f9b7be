// The library through its public header and shared library only, over
// source images mastered by genisoimage and xorriso: the edited image it
// serves is written to a file and read back by isoinfo, bsdtar and 7z.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using dravik::editableimg;
using namespace hosttest;

namespace {

const char* const when = "2026-12-22T12:00:00Z";

// The tools every test here needs.
bool tools()
{
    static const bool ok = have("genisoimage") && have("isoinfo");
    return ok;
}

#define NEED_TOOLS()                                              \
    do {                                                          \
        if (!tools())                                             \
            GTEST_SKIP() << "genisoimage and isoinfo are needed"; \
        usemalloc();                                              \
    } while (0)

const kind plain = {"genisoimage", "genisoimage", "", false, false, true};
const kind infotable = {"genisoimage-infotable", "genisoimage", "", false, true, true};

const kind kinds[] = {
    plain,
    {"genisoimage-rr", "genisoimage", "-R", true, false, false},
    {"genisoimage-level4", "genisoimage", "-iso-level 4", false, false, true},
    infotable,
    {"genisoimage-rr-infotable", "genisoimage", "-R", true, true, false},
    {"xorriso-rr", "xorriso", "", true, false, false},
    {"xorriso-norock", "xorriso", "--norock", false, false, true},
    {"xorriso-rr-infotable", "xorriso", "", true, true, false},
};

// An image opened over a file, with the readers of everything added to it,
// which must outlive it.
class edited {
public:
    struct added {
        std::string path; // "/NEW/A.TXT;1"
        bytes data;
        editableimg::file* f;
    };

    explicit edited(const std::string& iso, uint32_t S = 2048) : src(iso)
    {
        img = src.ok() ? create_editableiso(&src, S) : nullptr;
    }
    ~edited()
    {
        if (img)
            img->release();
    }
    edited(const edited&) = delete;
    edited& operator=(const edited&) = delete;

    // Adds id with data under the directory at path dirpath (dir); null
    // when refused.
    editableimg::file* file(editableimg::dir* dir, const std::string& dirpath,
                            const std::string& id, bytes data)
    {
        readers.emplace_back(new memsrc(data));
        editableimg::file* f = dir->addfile(id.c_str(), when, readers.back().get());
        if (f)
            files.push_back({dirpath + "/" + id, std::move(data), f});
        return f;
    }
    editableimg::dir* dir(editableimg::dir* parent, const std::string& parentpath,
                          const std::string& id)
    {
        editableimg::dir* d = parent->adddir(id.c_str(), when);
        if (d)
            dirs.push_back(parentpath + "/" + id);
        return d;
    }

    filesrc src;
    editableimg* img;
    std::vector<std::unique_ptr<memsrc> > readers;
    std::vector<added> files;
    std::vector<std::string> dirs;
};

// The usual edits: files in the root that sort first and last, and a chain
// of new directories three deep, each holding a file.
void standardedits(edited& e)
{
    editableimg::dir* root = e.img->root();
    ASSERT_NE(nullptr, e.file(root, "", "AAAFIRST.TXT;1", pattern(10, 10)));
    ASSERT_NE(nullptr, e.file(root, "", "ZZZLAST.DAT;1", pattern(3000, 11)));
    editableimg::dir* d1 = e.dir(root, "", "NEWDIR");
    ASSERT_NE(nullptr, d1);
    ASSERT_NE(nullptr, e.file(d1, "/NEWDIR", "INNER.BIN;1", pattern(2048, 12)));
    editableimg::dir* d2 = e.dir(d1, "/NEWDIR", "LEVEL2");
    ASSERT_NE(nullptr, d2);
    ASSERT_NE(nullptr, e.file(d2, "/NEWDIR/LEVEL2", "DEEP.DAT;1", pattern(7777, 13)));
    editableimg::dir* d3 = e.dir(d2, "/NEWDIR/LEVEL2", "LEVEL3");
    ASSERT_NE(nullptr, d3);
    ASSERT_NE(nullptr, e.file(d3, "/NEWDIR/LEVEL2/LEVEL3", "EMPTY.TXT;1", bytes()));
    ASSERT_NE(nullptr, e.file(d3, "/NEWDIR/LEVEL2/LEVEL3", "ONE.TXT;1", pattern(1, 14)));
    ASSERT_NE(nullptr, e.dir(d3, "/NEWDIR/LEVEL2/LEVEL3", "EMPTYDIR"));
    // Enough long identifiers that the root outgrows its block and every
    // block after it, the boot image's included, moves.
    for (uint32_t i = 0; i < 40; ++i) {
        char id[40];
        snprintf(id, sizeof id, "GROWTH_FILE_NUMBER_%05u.DAT;1", i);
        ASSERT_NE(nullptr, e.file(root, "", id, pattern(i * 61, 100 + i)));
    }
}

// Checks the edited image file out against the source image file, as
// isoinfo reads both: every source entry is still there with its size and
// bytes, every added one with its size, bytes and the extent the host was
// told, the path table names every directory at its extent, and the boot
// image is where the catalog says, with the source's bytes.
void check(const std::string& srciso, const std::string& out, edited& e, bool table,
           const std::set<std::string>& grown = std::set<std::string>())
{
    const std::map<std::string, entry> before = listing(srciso), after = listing(out);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    const bytes a = readfile(srciso), b = readfile(out);
    const uint32_t L = e.img->lbsize();
    // A data volume has no boot record, and gets none.
    uint32_t cat0 = UINT32_MAX, load0 = UINT32_MAX, cat1, load1;
    const bool bootable = boot(a, L, &cat0, &load0);
    ASSERT_EQ(bootable, boot(b, L, &cat1, &load1));

    for (const auto& kv : before) {
        auto it = after.find(kv.first);
        if (it == after.end()) {
            ADD_FAILURE() << kv.first << " is missing";
            continue;
        }
        EXPECT_EQ(kv.second.isdir, it->second.isdir) << kv.first;
        if (grown.count(kv.first)) {
            EXPECT_GT(it->second.size, kv.second.size) << kv.first;
        } else {
            EXPECT_EQ(kv.second.size, it->second.size) << kv.first;
        }
        if (kv.second.isdir || kv.second.extent == cat0)
            continue; // the catalog names the boot image's current block
        bytes x = extract(srciso, kv.first), y = extract(out, kv.first);
        EXPECT_EQ(kv.second.size, y.size()) << kv.first;
        if (table && kv.second.extent == load0 && x.size() >= 16 && y.size() >= 16) {
            std::fill(x.begin() + 12, x.begin() + 16, 0); // its own block
            std::fill(y.begin() + 12, y.begin() + 16, 0);
        }
        EXPECT_TRUE(x == y) << kv.first;
    }
    for (const edited::added& f : e.files) {
        auto it = after.find(f.path);
        if (it == after.end()) {
            ADD_FAILURE() << f.path << " is missing";
            continue;
        }
        EXPECT_FALSE(it->second.isdir) << f.path;
        EXPECT_EQ(f.data.size(), it->second.size) << f.path;
        EXPECT_EQ(f.f->firstlb(), it->second.extent) << f.path;
        EXPECT_TRUE(f.data == extract(out, f.path)) << f.path;
    }
    for (const std::string& d : e.dirs) {
        auto it = after.find(d);
        if (it == after.end()) {
            ADD_FAILURE() << d << " is missing";
            continue;
        }
        EXPECT_TRUE(it->second.isdir) << d;
        if (grown.count(d)) {
            EXPECT_GT(it->second.size, e.img->lbsize()) << d;
        } else {
            EXPECT_EQ(e.img->lbsize(), it->second.size) << d;
        }
    }
    EXPECT_EQ(before.size() + e.files.size() + e.dirs.size(), after.size());

    // Directories of the listing and of the path table are the same, at the
    // same extents.
    const std::map<std::string, uint32_t> pt = pathtable(out);
    std::map<std::string, uint32_t> listed;
    for (const auto& kv : after)
        if (kv.second.isdir)
            listed[kv.first] = kv.second.extent;
    EXPECT_EQ(listed, pt);

    // Every volume descriptor, the enhanced one of ISO 9660:1999 included,
    // names the edited image's size, root directory and path tables.
    const std::vector<volume> vols = volumes(b, L), srcvols = volumes(a, L);
    EXPECT_EQ(srcvols.size(), vols.size());
    for (const volume& v : vols) {
        SCOPED_TRACE("volume descriptor type " + std::to_string(v.type));
        EXPECT_TRUE(v.bothendian);
        EXPECT_EQ(e.img->lbcnt(), v.space);
        EXPECT_EQ(uint64_t(e.img->lbcnt()) * L, b.size());
        EXPECT_EQ(after.at("/").extent, v.rootlb);
        EXPECT_EQ(after.at("/").size, v.rootlen);
        EXPECT_TRUE(pathtablesagree(b, L, v));
        EXPECT_EQ(vols[0].ptsize, v.ptsize);
        EXPECT_EQ(vols[0].lpath, v.lpath);
    }
    // Each added directory's record: 8 bytes and its identifier, even.
    uint32_t grew = 0;
    for (const std::string& d : e.dirs) {
        const std::string id = d.substr(d.rfind('/') + 1);
        grew += 8u + uint32_t(id.size()) + uint32_t(id.size() & 1);
    }
    if (!vols.empty() && !srcvols.empty()) {
        EXPECT_EQ(srcvols[0].ptsize + grew, vols[0].ptsize);
    }

    // The boot image: where the served catalog says, with the source's
    // bytes over the boot file's whole length; a boot info table's own
    // block follows it.
    if (!bootable)
        return;
    uint64_t len = 0;
    for (const auto& kv : after)
        if (!kv.second.isdir && kv.second.extent == load1)
            len = kv.second.size;
    ASSERT_GT(len, 64u) << "no file at the catalog's load block " << load1;
    ASSERT_LE(load0 * uint64_t(L) + len, a.size());
    ASSERT_LE(load1 * uint64_t(L) + len, b.size());
    bytes x(a.begin() + load0 * L, a.begin() + long(load0 * L + len));
    bytes y(b.begin() + load1 * L, b.begin() + long(load1 * L + len));
    if (table) {
        EXPECT_EQ(load1, le32(&y[12]));
        EXPECT_EQ(le32(&x[16]), le32(&y[16]));
        EXPECT_EQ(le32(&x[20]), le32(&y[20]));
        uint32_t sum = 0;
        for (size_t i = 64; i + 4 <= y.size(); i += 4)
            sum += le32(&y[i]);
        EXPECT_EQ(le32(&y[20]), sum);
        std::fill(x.begin() + 12, x.begin() + 16, 0);
        std::fill(y.begin() + 12, y.begin() + 16, 0);
    }
    EXPECT_TRUE(x == y) << "boot image bytes differ";
}

// Each test over the source that its kind's tool masters in s.
class sources : public testing::TestWithParam<kind> {
protected:
    void SetUp() override
    {
        NEED_TOOLS();
        if (!have(GetParam().tool))
            GTEST_SKIP() << GetParam().tool << " is needed";
        iso = master(s.dir, GetParam());
        ASSERT_FALSE(iso.empty());
    }

    scratch s;
    std::string iso;
};

std::string kindname(const testing::TestParamInfo<kind>& i)
{
    std::string n = i.param.name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(all, sources, testing::ValuesIn(kinds), kindname);

// Unedited, the image is the source, except for the directory blocks of a
// source with system use areas, which are served with those zeroed.
TEST_P(sources, unedited)
{
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    ASSERT_EQ(2048, e.img->lbsize());
    const bytes a = readfile(iso), b = served(e.img);
    ASSERT_FALSE(b.empty());
    ASSERT_LE(b.size(), a.size());
    EXPECT_EQ(le32(&a[16 * 2048 + 80]), e.img->lbcnt()) << "the volume space size";

    std::set<uint32_t> dirblocks;
    for (const auto& kv : listing(iso))
        if (kv.second.isdir)
            for (uint32_t i = 0; i < (kv.second.size + 2047) / 2048; ++i)
                dirblocks.insert(kv.second.extent + i);
    std::set<uint32_t> differ;
    for (uint32_t lb = 0; lb < e.img->lbcnt(); ++lb)
        if (memcmp(&a[size_t(lb) * 2048], &b[size_t(lb) * 2048], 2048) != 0)
            differ.insert(lb);
    if (GetParam().identical) {
        EXPECT_TRUE(differ.empty()) << differ.size() << " blocks differ, first " << *differ.begin();
    } else {
        EXPECT_FALSE(differ.empty()) << "system use areas are served as zeros";
        for (uint32_t lb : differ)
            EXPECT_TRUE(dirblocks.count(lb)) << "block " << lb << " is not a directory block";
    }
}

TEST_P(sources, editsreadback)
{
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    standardedits(e);
    if (HasFatalFailure())
        return;
    const std::string out = s.path("edited.iso");
    ASSERT_TRUE(serve(e.img, out));
    check(iso, out, e, GetParam().infotable, {"/"});
    uint32_t cat0, load0, cat1, load1;
    ASSERT_TRUE(boot(readfile(iso), 2048, &cat0, &load0));
    ASSERT_TRUE(boot(readfile(out), 2048, &cat1, &load1));
    EXPECT_NE(load0, load1) << "the boot image should have moved";
}

// bsdtar and 7z, readers independent of isoinfo, list the added entries and
// extract the added files with the host's bytes.
TEST(readers, secondreader)
{
    NEED_TOOLS();
    scratch s;
    const std::string iso = master(s.dir, plain);
    ASSERT_FALSE(iso.empty());
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    standardedits(e);
    if (HasFatalFailure())
        return;
    const std::string out = s.path("edited.iso");
    ASSERT_TRUE(serve(e.img, out));

    struct reader {
        const char* tool;
        std::string list, extract; // extract: %s is the member
    };
    const reader readers[] = {
        {"bsdtar", "bsdtar -tf " + q(out), "bsdtar -xOf " + q(out) + " %s"},
        {"7z", "7z l -slt -ba " + q(out), "7z e -so " + q(out) + " %s"},
    };
    int used = 0;
    for (const reader& r : readers) {
        if (!have(r.tool))
            continue;
        ++used;
        bytes listed;
        ASSERT_EQ(0, run(r.list, &listed)) << r.tool;
        const std::string l = text(listed);
        for (const edited::added& a : e.files) {
            const std::string member = noversion(a.path).substr(1);
            EXPECT_NE(std::string::npos, l.find(member)) << r.tool << " does not list " << member;
            std::string cmd = r.extract;
            cmd.replace(cmd.find("%s"), 2, q(member));
            bytes got;
            EXPECT_EQ(0, run(cmd, &got)) << r.tool << " " << member;
            EXPECT_TRUE(a.data == got) << r.tool << " reads " << member << " wrongly";
        }
        for (const std::string& d : e.dirs)
            EXPECT_NE(std::string::npos, l.find(d.substr(1))) << r.tool << " does not list " << d;
    }
    if (used == 0)
        GTEST_SKIP() << "neither bsdtar nor 7z is installed";
}

// Files whose lengths fall at and around block boundaries, and one of
// several megabytes.
TEST(edits, filesizes)
{
    NEED_TOOLS();
    scratch s;
    const std::string iso = master(s.dir, plain);
    ASSERT_FALSE(iso.empty());
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    const struct {
        const char* id;
        size_t size;
    } cases[] = {
        {"EMPTY.BIN;1", 0},   {"ONE.BIN;1", 1},        {"BLOCK.BIN;1", 2048},
        {"BLOCK1.BIN;1", 2049}, {"HUGE.BIN;1", 5u << 20 | 12345}, {"TWO.BIN;1", 4096},
    };
    editableimg::dir* d = e.dir(e.img->root(), "", "SIZES");
    ASSERT_NE(nullptr, d);
    uint32_t seed = 40;
    for (const auto& c : cases) {
        const uint32_t n = e.img->lbcnt();
        editableimg::file* f = e.file(d, "/SIZES", c.id, pattern(c.size, seed++));
        ASSERT_NE(nullptr, f) << c.id;
        EXPECT_EQ((c.size + 2047) / 2048, e.img->lbcnt() - n) << c.id << ": blocks added";
    }
    const std::string out = s.path("edited.iso");
    ASSERT_TRUE(serve(e.img, out));
    check(iso, out, e, false);

    // The block after each file's last byte is padded with zeros.
    const bytes b = readfile(out);
    for (const edited::added& a : e.files) {
        const size_t at = size_t(a.f->firstlb()) * 2048;
        const size_t end = (a.data.size() + 2047) / 2048 * 2048;
        ASSERT_LE(at + end, b.size()) << a.path;
        EXPECT_TRUE(std::all_of(b.begin() + long(at + a.data.size()), b.begin() + long(at + end),
                                [](unsigned char c) { return c == 0; }))
            << a.path;
    }
}

// A directory that grows past its block moves everything after it; the
// source files still read back, and the boot image, moved, still starts
// with its boot info table naming its new block.
TEST(edits, directorygrows)
{
    NEED_TOOLS();
    const kind grows[] = {plain, infotable,
                          {"xorriso-rr-infotable", "xorriso", "", true, true, false}};
    for (const kind& k : grows) {
        SCOPED_TRACE(k.name);
        if (!have(k.tool))
            continue;
        scratch s;
        const std::string iso = master(s.dir, k);
        ASSERT_FALSE(iso.empty());
        edited e(iso);
        ASSERT_NE(nullptr, e.img);
        const bytes a = readfile(iso);
        uint32_t cat0, load0;
        ASSERT_TRUE(boot(a, 2048, &cat0, &load0));
        const uint32_t n0 = e.img->lbcnt();

        editableimg::dir* root = e.img->root();
        editableimg::dir* sub = e.dir(root, "", "MANY");
        ASSERT_NE(nullptr, sub);
        for (int i = 0; i < 120; ++i) {
            char id[32];
            snprintf(id, sizeof id, "FILE%03d.DAT;1", i);
            ASSERT_NE(nullptr, e.file(root, "", id, pattern(size_t(i * 37 % 3000), uint32_t(i))));
            snprintf(id, sizeof id, "SUB%03d.TXT;1", i);
            ASSERT_NE(nullptr, e.file(sub, "/MANY", id, pattern(size_t(i), uint32_t(1000 + i))));
        }
        const std::string out = s.path("edited.iso");
        ASSERT_TRUE(serve(e.img, out));
        const std::map<std::string, entry> after = listing(out);
        ASSERT_TRUE(after.count("/") && after.count("/MANY"));
        EXPECT_GT(after.at("/").size, 2048u);
        EXPECT_GT(after.at("/MANY").size, 2048u);
        uint32_t cat1, load1;
        ASSERT_TRUE(boot(readfile(out), 2048, &cat1, &load1));
        EXPECT_GT(load1, load0) << "the boot image did not move";
        EXPECT_GT(cat1, cat0) << "the boot catalog did not move";
        // The image grew by the new directory's blocks, the root's new
        // blocks and the files' blocks, nothing else.
        uint32_t fileblocks = 0;
        for (const edited::added& f : e.files)
            fileblocks += uint32_t((f.data.size() + 2047) / 2048);
        const uint64_t rootgrowth = (after.at("/").size - listing(iso).at("/").size) / 2048;
        EXPECT_EQ(n0 + after.at("/MANY").size / 2048 + rootgrowth + fileblocks, e.img->lbcnt());
        check(iso, out, e, k.infotable, {"/", "/MANY"});
    }
}

// A UDF bridge (genisoimage -udf) opens in both modes and, unedited, serves
// its source byte for byte; the plain interface's additions, which its UDF
// tree would not hold, are refused and change nothing.
TEST(create, udfbridges)
{
    NEED_TOOLS();
    const kind k = {"udf", "genisoimage", "-udf", false, false, false};
    scratch s;
    const std::string iso = master(s.dir, k);
    ASSERT_FALSE(iso.empty());
    const bytes source = readfile(iso);
    for (uint32_t flags : {0u, uint32_t(EDITABLEISO_EXTENDED)}) {
        SCOPED_TRACE(flags);
        edited e(iso, 2048 | flags);
        ASSERT_NE(nullptr, e.img);
        EXPECT_TRUE(served(e.img) == source);
        memsrc data(pattern(10, 1));
        EXPECT_EQ(nullptr, e.img->root()->addfile("NEW.TXT;1", when, &data));
        EXPECT_EQ(nullptr, e.img->root()->adddir("NEWDIR", when));
        EXPECT_TRUE(served(e.img) == source);
    }
}

// Data volumes without an El Torito boot record (a cloud-init seed, an
// OpenStack config drive) open: unedited they serve the source byte for
// byte (Rock Ridge and Joliet ones in the extended mode, which keeps their
// system use areas), and the usual edits read back as for a bootable image.
TEST(create, datavolumes)
{
    NEED_TOOLS();
    const struct {
        const char* master;
        uint32_t flags;
    } cases[] = {
        {"genisoimage -quiet -V PLAIN", 0},
        {"genisoimage -quiet -V cidata -R -J", EDITABLEISO_EXTENDED},
        {"xorriso -as mkisofs -quiet -V config-2 -R -J", EDITABLEISO_EXTENDED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master);
        scratch s;
        ASSERT_TRUE(maketree(s.dir));
        const std::string iso = s.path("data.iso"), same = s.path("same.iso"), out = s.path("out.iso");
        ASSERT_EQ(0, run(std::string(c.master) + " -o " + q(iso) + " " + q(s.path("tree"))));
        edited e(iso, 2048 | c.flags);
        ASSERT_NE(nullptr, e.img);
        ASSERT_TRUE(serve(e.img, same));
        EXPECT_TRUE(readfile(same) == readfile(iso)) << "unedited, not the source";
        if (c.flags != 0)
            continue; // their edits are read back by editiso's tests
        standardedits(e);
        ASSERT_TRUE(serve(e.img, out));
        check(iso, out, e, false, {"/"});
    }
}

// An image with a Joliet descriptor opens; an addition through today's
// interface is mirrored into the Joliet tree: isoinfo finds the Joliet
// descriptor and extracts the file through it and through the primary tree.
TEST(create, jolietkept)
{
    NEED_TOOLS();
    scratch s;
    const std::string iso = master(s.dir, {"joliet", "genisoimage", "-J", false, false, false});
    ASSERT_FALSE(iso.empty());
    bytes info;
    ASSERT_EQ(0, run("isoinfo -d -i " + q(iso), &info));
    ASSERT_NE(std::string::npos, text(info).find("Joliet with UCS level"))
        << "the source has no Joliet tree";
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    ASSERT_NE(nullptr, e.file(e.img->root(), "", "ADDED.TXT;1", pattern(100, 7)));
    const std::string out = s.path("edited.iso");
    ASSERT_TRUE(serve(e.img, out));
    bytes served;
    ASSERT_EQ(0, run("isoinfo -d -i " + q(out), &served));
    EXPECT_NE(std::string::npos, text(served).find("Joliet with UCS level"));
    EXPECT_EQ(extract(out, "/ADDED.TXT;1"), pattern(100, 7));
    bytes viajoliet;
    ASSERT_EQ(0, run("isoinfo -J -i " + q(out) + " -x /ADDED.TXT", &viajoliet));
    EXPECT_EQ(viajoliet, pattern(100, 7));
}

TEST(create, blocksizes)
{
    NEED_TOOLS();
    scratch s;
    const std::string iso = master(s.dir, plain);
    ASSERT_FALSE(iso.empty());
    const struct {
        uint32_t S;
        bool ok;
    } cases[] = {
        {2048, true},   {2047, false},  {1024, false}, {65536, false},      {0, false},
        {4294967295u, false}, {3000, false}, {4096, false}, {2049, false}, {512, false},
    };
    for (const auto& c : cases) {
        filesrc src(iso);
        editableimg* img = create_editableiso(&src, c.S);
        EXPECT_EQ(c.ok, img != nullptr) << c.S;
        if (img) {
            EXPECT_EQ(2048, img->lbsize()) << c.S;
            img->release();
        }
    }
}

// lb must name a block of the image even when count is 0, and the run must
// end within it.
TEST(getlbs, ranges)
{
    NEED_TOOLS();
    scratch s;
    const std::string iso = master(s.dir, plain);
    ASSERT_FALSE(iso.empty());
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    for (int edit = 0; edit < 2; ++edit) {
        SCOPED_TRACE(edit ? "edited" : "unedited");
        if (edit) {
            ASSERT_NE(nullptr, e.file(e.img->root(), "", "TAIL.BIN;1", pattern(5000, 3)));
        }
        const uint32_t n = e.img->lbcnt();
        ASSERT_GT(n, 2u);
        bytes buf(3 * 2048 + 1, 0xAB);
        const struct {
            uint32_t lb, count;
            int32_t result;
        } cases[] = {
            {n, 0, 0},          {n, 1, 0},         {n - 1, 1, 1},      {n - 1, 2, 0},
            {n - 1, 0, 1},      {0, 0, 1},         {n - 3, 3, 1},      {n - 2, 3, 0},
            {0xFFFFFFFFu, 1, 0}, {1, 0xFFFFFFFFu, 0}, {n + 1, 0, 0},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.result, e.img->getlbs(c.lb, c.count, buf.data()))
                << "lb " << c.lb << " count " << c.count << " of " << n;
        // Nothing is written past count blocks.
        EXPECT_EQ(0xAB, buf[3 * 2048]);
        // The last block as one block and as the end of a longer run.
        bytes one(2048), three(3 * 2048);
        ASSERT_EQ(1, e.img->getlbs(n - 1, 1, one.data()));
        ASSERT_EQ(1, e.img->getlbs(n - 3, 3, three.data()));
        EXPECT_TRUE(std::equal(one.begin(), one.end(), three.begin() + 2 * 2048));
    }
}

// The modification date that setdate sets is the one isoinfo reports; a
// refused text leaves the previous one.
TEST(setdate, validandinvalid)
{
    NEED_TOOLS();
    scratch s;
    const std::string iso = master(s.dir, plain);
    ASSERT_FALSE(iso.empty());
    edited e(iso);
    ASSERT_NE(nullptr, e.img);
    const std::string out = s.path("edited.iso");
    auto modified = [&]() {
        bytes o;
        if (!serve(e.img, out) || run("isoinfo -d -debug -i " + q(out), &o) != 0)
            return std::string("(unreadable)");
        const std::string t = text(o), key = "Modification Date: ";
        const size_t at = t.find(key);
        return at == std::string::npos ? std::string("(none)")
                                       : t.substr(at + key.size(), t.find('\n', at) - at - key.size());
    };
    const std::string original = modified();
    const struct {
        const char* text;
        int32_t ok;
        const char* shown; // as isoinfo shows it afterwards; null: unchanged
    } cases[] = {
        {"2030-01-02T03:04:05Z", 1, "2030 01 02 03:04:05.00"},
        {"garbage", 0, nullptr},
        {"", 0, nullptr},
        {"2031-13-01T00:00:00Z", 0, nullptr},
        {"2031-12-31T24:00:00Z", 0, nullptr},
        {"1999-12-31T23:59:59.5+01:00", 1, "1999 12 31 23:59:59.50"},
        {"2040-02-32T00:00:00Z", 0, nullptr},
        {"2040-02-01T00:00:00", 0, nullptr},
        {"2044-02-29T10:20:30-05:30", 1, "2044 02 29 10:20:30.00"},
    };
    std::string expect = original;
    for (const auto& c : cases) {
        EXPECT_EQ(c.ok, e.img->setdate(c.text)) << c.text;
        if (c.shown)
            expect = c.shown;
        EXPECT_EQ(expect, modified()) << "after " << c.text;
    }
    EXPECT_NE(original, expect);
}

} // namespace
