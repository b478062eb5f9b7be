// Edits of an image with Joliet are made in both trees or refused whole.
// The sources (genisoimage -J, with and without -R) hide a directory and a
// file from the Joliet tree, hold two directories whose names differ only
// in case (so that neither primary one pairs with a Joliet one alone),
// empty files that share an extent with a file, two hard links, and a
// directory of only a directory whose names the ISO 9660 tree mangles. Every
// edit the library cannot make in both trees is refused, with every block
// served as before the call; files that share an extent are told apart by
// name; the edits that follow appear in both trees as pycdlib, isoinfo -J
// and 7z read them. A refusal for want of room in the block space and one
// for a Joliet name the directory cannot take come last.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"
#include "jolietread.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using dravik::datasrc;
using dravik::editableimg;
using dravik::editableimgex;
using namespace hosttest;

namespace {

const char* const date = "2026-12-22T12:00:00Z";

// A source tree for the masters below, under dir/tree.
bool jolietree(const std::string& dir)
{
    const std::string t = dir + "/tree";
    if (run("mkdir -p " + q(t + "/isolinux") + " " + q(t + "/abc") + " " + q(t + "/ABC") + " " +
            q(t + "/hidden") + " " + q(t + "/docs") + " " + q(t + "/debian-installer/binary-amd64")) != 0)
        return false;
    bool ok = writefile(t + "/isolinux/isolinux.bin", pattern(38912, 99));
    ok = ok && writefile(t + "/hidden/h.txt", pattern(10, 1));
    ok = ok && writefile(t + "/docs/keep.txt", pattern(3000, 2));
    ok = ok && writefile(t + "/docs/secret.txt", pattern(20, 3));
    ok = ok && writefile(t + "/docs/e1", bytes()) && writefile(t + "/docs/e2", bytes());
    ok = ok && writefile(t + "/docs/longname_number_one.txt", pattern(5000, 4));
    // A directory of only a directory, its name mangled in the ISO 9660
    // tree (DEBIAN_I): paired by the files below it.
    ok = ok && writefile(t + "/debian-installer/binary-amd64/initrd.gz", pattern(900, 5));
    return ok && run("ln " + q(t + "/docs/longname_number_one.txt") + " " +
                     q(t + "/docs/longname_number_two.txt")) == 0;
}

// The two sources: without Rock Ridge, names are the identifiers'.
struct source {
    const char* name;
    bool rr;
};

const source sources[] = {{"genisoimage-J", false}, {"genisoimage-J-R", true}};

void PrintTo(const source& s, std::ostream* os)
{
    *os << s.name;
}

std::string mastersource(const std::string& dir, const source& s)
{
    if (!jolietree(dir))
        return "";
    const std::string flags =
        std::string("-J ") + (s.rr ? "-R " : "") + "-hide-joliet hidden -hide-joliet secret.txt";
    const kind k = {s.name, "genisoimage", flags.c_str(), s.rr, false, false};
    return master(dir, k);
}

bool needtools()
{
    return have("genisoimage") && have("isoinfo") && have("7z") && have("sha256sum");
}

class joliet : public testing::TestWithParam<source> {};

INSTANTIATE_TEST_SUITE_P(sources, joliet, testing::ValuesIn(sources),
                         [](const testing::TestParamInfo<source>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// The edits that cannot be made in both trees, in both modes: through
// today's interface (raw identifiers, on a directory found by name) and by
// name.
struct refusal {
    const char* what;
    const char* dir; // looked up from the root
    enum { rawfile, rawdir, namefile, namedir, replace, remove } op;
    const char* name;
    bool withoutrr; // only where Rock Ridge names do not tell the records apart
};

const refusal refusals[] = {
    {"addfile in a directory Joliet hides", "hidden", refusal::rawfile, "NEW.TXT;1", false},
    {"adddir in a directory Joliet hides", "hidden", refusal::rawdir, "NEWDIR", false},
    {"addfilename in a directory Joliet hides", "hidden", refusal::namefile, "new.txt", false},
    {"adddirname in a directory Joliet hides", "hidden", refusal::namedir, "newdir", false},
    {"replacefile in a directory Joliet hides", "hidden", refusal::replace, "h.txt", false},
    {"removefile in a directory Joliet hides", "hidden", refusal::remove, "h.txt", false},
    {"addfilename in a directory of no single twin", "abc", refusal::namefile, "x.txt", false},
    {"addfile in a directory of no single twin", "ABC", refusal::rawfile, "X.TXT;1", false},
    {"adddir in a directory of no single twin", "abc", refusal::rawdir, "SUB", false},
    {"replacefile of a file Joliet hides", "docs", refusal::replace, "secret.txt", false},
    {"removefile of a file Joliet hides", "docs", refusal::remove, "secret.txt", false},
    {"replacefile of a hard link no name tells apart", "docs", refusal::replace, "longname.txt", true},
    {"removefile of a hard link no name tells apart", "docs", refusal::remove, "longname.txt", true},
};

// Makes the call r describes; true when the library took it.
bool attempt(editableimgex* ex, const refusal& r, datasrc* contents)
{
    editableimgex::exdir* d = ex->exroot()->lookupdir(r.dir);
    if (!d)
        return false;
    switch (r.op) {
    case refusal::rawfile:
        return d->addfile(r.name, date, contents) != nullptr;
    case refusal::rawdir:
        return d->adddir(r.name, date) != nullptr;
    case refusal::namefile:
        return d->addfilename(r.name, date, contents, nullptr) != nullptr;
    case refusal::namedir:
        return d->adddirname(r.name, date, nullptr) != nullptr;
    case refusal::replace:
        return d->replacefile(r.name, nullptr, contents) != nullptr;
    case refusal::remove:
        return d->removefile(r.name) == 1;
    }
    return false;
}

TEST_P(joliet, refusedwhole)
{
    if (!needtools())
        GTEST_SKIP() << "genisoimage, isoinfo, 7z or sha256sum missing";
    usemalloc();
    const source& s = GetParam();
    scratch tmp;
    const std::string iso = mastersource(tmp.dir, s);
    ASSERT_FALSE(iso.empty());
    const views base = readviews(iso, tmp.dir);
    ASSERT_EQ(1u, base.count("pycdlib-joliet"));
    // The source as the cases need it: Joliet hides hidden/ and secret.txt.
    ASSERT_EQ(0u, base.at("pycdlib-joliet").count("/hidden"));
    ASSERT_EQ(0u, base.at("pycdlib-joliet").count("/docs/secret.txt"));
    ASSERT_EQ(1u, base.at("pycdlib-joliet").count("/docs/keep.txt"));
    memsrc in(readfile(iso));
    editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    editableimgex* ex = static_cast<editableimgex*>(img);
    memsrc contents(pattern(700, 7));
    for (const refusal& r : refusals) {
        if (r.withoutrr && s.rr)
            continue;
        SCOPED_TRACE(r.what);
        ASSERT_NE(nullptr, ex->exroot()->lookupdir(r.dir)) << "lookups still work";
        const uint32_t n = img->lbcnt();
        const bytes before = served(img);
        ASSERT_FALSE(before.empty());
        EXPECT_FALSE(attempt(ex, r, &contents)) << "not refused";
        EXPECT_EQ(n, img->lbcnt());
        EXPECT_TRUE(before == served(img)) << "the image changed";
    }

    // What can be made in both trees is: a removal and a replacement of
    // files that share an extent (empty files with the next file, hard
    // links), additions in source directories, new ones and the root.
    editableimgex::exdir* docs = ex->exroot()->lookupdir("docs");
    ASSERT_NE(nullptr, docs);
    memsrc newkeep(pattern(4100, 8)), after(pattern(9, 9)), raw(pattern(2049, 10)),
        inside(pattern(33, 11)), link(pattern(70, 12));
    EXPECT_EQ(1, docs->removefile("e1"));
    EXPECT_NE(nullptr, docs->replacefile("keep.txt", nullptr, &newkeep));
    EXPECT_NE(nullptr, docs->addfilename("after.txt", date, &after, nullptr));
    EXPECT_NE(nullptr, ex->exroot()->addfile("RAW.TXT;1", date, &raw));
    editableimgex::exdir* nd = ex->exroot()->adddirname("newdir", date, nullptr);
    ASSERT_NE(nullptr, nd);
    EXPECT_NE(nullptr, nd->addfilename("inside.txt", date, &inside, nullptr));
    editableimgex::exdir* di = ex->exroot()->lookupdir(s.rr ? "debian-installer" : "DEBIAN_I");
    ASSERT_NE(nullptr, di);
    editableimgex::exdir* bin = di->lookupdir(s.rr ? "binary-amd64" : "BINARY_A");
    ASSERT_NE(nullptr, bin);
    memsrc deep(pattern(77, 13));
    EXPECT_NE(nullptr, di->addfilename("top.txt", date, &deep, nullptr));
    EXPECT_NE(nullptr, bin->addfilename("deep.txt", date, &deep, nullptr));
    std::vector<change> changes = {
        {"/docs/e1", "/DOCS/E1.;1", "-"},
        {"/docs/keep.txt", "/DOCS/KEEP.TXT;1", shaof(newkeep.data, tmp.dir)},
        {"/docs/after.txt", "/DOCS/AFTER.TXT;1", shaof(after.data, tmp.dir)},
        {"/RAW.TXT", "/RAW.TXT;1", shaof(raw.data, tmp.dir)},
        {"/newdir", "/NEWDIR", "dir"},
        {"/newdir/inside.txt", "/NEWDIR/INSIDE.TXT;1", shaof(inside.data, tmp.dir)},
        {"/debian-installer/top.txt", "/DEBIAN_I/TOP.TXT;1", shaof(deep.data, tmp.dir)},
        {"/debian-installer/binary-amd64/deep.txt", "/DEBIAN_I/BINARY_A/DEEP.TXT;1",
         shaof(deep.data, tmp.dir)},
    };
    if (s.rr) {
        // Rock Ridge names tell the hard links apart.
        EXPECT_NE(nullptr, docs->replacefile("longname_number_one.txt", nullptr, &link));
        // genisoimage gives the first of the two LONGNAME.TXT.
        changes.push_back({"/docs/longname_number_one.txt", "/DOCS/LONGNAME.TXT;1",
                           shaof(link.data, tmp.dir)});
    }
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, out));
    img->release();
    const views want = expected(base, changes);
    const views got = readviews(out, tmp.dir);
    for (const char* r : {"pycdlib-joliet", "isoinfo-joliet", "7z", "pycdlib-iso"})
        EXPECT_EQ(1u, got.count(r)) << r << " read nothing";
    for (const auto& r : want) {
        const auto g = got.find(r.first);
        ASSERT_NE(got.end(), g) << r.first;
        EXPECT_TRUE(r.second == g->second) << r.first << ": expected / read\n"
                                           << differences(r.second, g->second);
    }
}

// Blocks [0, n) as served, and the block count: what a refused call must
// leave as it was where the image is too large to read whole.
struct head {
    uint32_t count;
    bytes blocks;
    bool operator==(const head& o) const { return count == o.count && blocks == o.blocks; }
};

head headof(editableimg* img, uint32_t n)
{
    head h{img->lbcnt(), bytes(size_t(n) * img->lbsize())};
    if (img->getlbs(0, n, h.blocks.data()) != 1)
        h.blocks.clear();
    return h;
}

// The block space nearly full: the call that needs a block for the new
// directory and room for the growth it may bring passes in the primary
// tree, but the Joliet half finds no room left, so the call is refused
// whole, in both modes. Files of zero bytes fill the space; every block
// before them (descriptors, path tables, directories, the source's
// files) is compared, and the block count, as their contents are zeros
// read from the reader at their place.
TEST(joliet, noroom)
{
    if (!have("genisoimage"))
        GTEST_SKIP() << "genisoimage missing";
    usemalloc();
    scratch tmp;
    const std::string iso = mastersource(tmp.dir, sources[0]);
    ASSERT_FALSE(iso.empty());
    memsrc in(readfile(iso));
    for (const bool byname : {false, true}) {
        SCOPED_TRACE(byname ? "by name" : "by identifier");
        editableimg* img = create_editableiso(&in, 2048 | (byname ? EDITABLEISO_EXTENDED : 0));
        ASSERT_NE(nullptr, img);
        std::vector<std::unique_ptr<zerosrc> > fill;
        const auto room = [img] { return 0xFFFFFFFFu - img->lbcnt(); };
        uint32_t first = 0;
        // Files of 2^21 - 1 blocks, then smaller ones, to 5 blocks of room:
        // one for the primary directory and 4 for the growth an addition
        // may bring, none for the Joliet half.
        for (unsigned k = 0; room() > 5; ++k) {
            const uint32_t blocks = std::min<uint32_t>(room() - 5 > 8 ? room() - 8 : 1, 0x1FFFFF);
            fill.emplace_back(new zerosrc(int64_t(blocks) * 2048));
            char id[32];
            snprintf(id, sizeof id, "F%05u.BIN;1", k);
            editableimg::file* f = img->root()->addfile(id, date, fill.back().get());
            ASSERT_NE(nullptr, f) << id << " with " << room() << " blocks of room";
            if (k == 0)
                first = f->firstlb();
        }
        ASSERT_EQ(5u, room());
        const head before = headof(img, first);
        ASSERT_FALSE(before.blocks.empty());
        editableimgex* ex = static_cast<editableimgex*>(img);
        EXPECT_EQ(nullptr, byname ? static_cast<void*>(ex->exroot()->adddirname("limit", date, nullptr))
                                  : static_cast<void*>(img->root()->adddir("LIMIT", date)));
        EXPECT_TRUE(before == headof(img, first)) << "the image changed";
        // An edit that takes no room is still made, in both trees.
        if (byname) {
            editableimgex::exdir* docs = ex->exroot()->lookupdir("docs");
            ASSERT_NE(nullptr, docs);
            EXPECT_EQ(1, docs->removefile("keep.txt"));
        }
        img->release();
    }
}

// The second source (genisoimage -J -R) opened in the extended mode, and
// its docs directory; null when either cannot be had.
class docsimage {
public:
    docsimage() : in(readfile(mastersource(tmp.dir, sources[1])))
    {
        img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
        docs = img ? static_cast<editableimgex*>(img)->exroot()->lookupdir("docs") : nullptr;
    }
    ~docsimage()
    {
        if (img)
            img->release();
    }
    docsimage(const docsimage&) = delete;
    docsimage& operator=(const docsimage&) = delete;

    // Serves the image into a file of the scratch directory, named name,
    // and releases it; the file's path, empty when serving failed.
    std::string serveto(const std::string& name)
    {
        const std::string out = tmp.path(name);
        const bool ok = serve(img, out);
        img->release();
        img = nullptr;
        return ok ? out : std::string();
    }

    scratch tmp;
    memsrc in;
    editableimg* img;
    editableimgex::exdir* docs;
};

// A name that is not UTF-8 (a Latin-1 one, as a Rock Ridge name may be)
// gets a Joliet name all the same: its bytes outside ASCII as '_', as an
// identifier's.
TEST(joliet, latin1name)
{
    if (!have("genisoimage") || !have("isoinfo"))
        GTEST_SKIP() << "genisoimage or isoinfo missing";
    usemalloc();
    memsrc contents(pattern(300, 5));
    docsimage d;
    ASSERT_NE(nullptr, d.docs);
    EXPECT_NE(nullptr, d.docs->addfilename("caf\xe9.txt", date, &contents, nullptr));
    const std::string out = d.serveto("latin1.iso");
    ASSERT_FALSE(out.empty());
    bytes b;
    ASSERT_EQ(0, run("isoinfo -J -i " + q(out) + " -x /docs/caf_.txt", &b));
    EXPECT_TRUE(b == contents.data);
}

// Names past Joliet's 64 characters keep their extension, as xorriso
// cuts them, also with a collision's suffix, which ends the part before
// the '.'; names without an extension are cut as they were.
TEST(joliet, longnameskeepextension)
{
    if (!have("genisoimage") || !have("isoinfo"))
        GTEST_SKIP() << "genisoimage or isoinfo missing";
    usemalloc();
    std::vector<std::unique_ptr<memsrc> > keep; // outlives the image
    docsimage d;
    ASSERT_NE(nullptr, d.docs);
    const std::string y(200, 'y'), q59(59, 'q');
    const struct {
        std::string name, joliet;
    } cases[] = {
        {y + ".txt", std::string(60, 'y') + ".txt"},
        {y + "z.txt", std::string(58, 'y') + "_1.txt"},
        // A long extension is kept as far as the part before it leaves room.
        {std::string(50, 'e') + "." + std::string(20, 'x'),
         std::string(50, 'e') + "." + std::string(13, 'x')},
        {y + "." + std::string(20, 'x'), std::string(60, 'y') + ".xxx"},
        {std::string(70, 'n'), std::string(64, 'n')},
        {"." + std::string(70, 'h'), "." + std::string(63, 'h')},
        {std::string(70, 'd') + ".", std::string(64, 'd')},
        // 64 characters fit; the second needs a suffix, and room for it.
        {q59 + "*.txt", q59 + "_.txt"},
        {q59 + "?.txt", std::string(58, 'q') + "_1.txt"},
    };
    for (const auto& c : cases) {
        keep.emplace_back(new memsrc(pattern(100 + keep.size(), uint8_t(keep.size()))));
        ASSERT_NE(nullptr, d.docs->addfilename(c.name.c_str(), date, keep.back().get(), nullptr))
            << c.name;
    }
    const std::string out = d.serveto("long.iso");
    ASSERT_FALSE(out.empty());
    for (size_t i = 0; i < keep.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        bytes b;
        ASSERT_EQ(0, run("isoinfo -J -i " + q(out) + " -x " + q("/docs/" + cases[i].joliet), &b));
        EXPECT_TRUE(b == keep[i]->data);
    }
}

// Hard links with names past 64 characters, which genisoimage cuts at 64
// without keeping the extension: the replaced one is told apart by that
// form of its name too.
TEST(joliet, longhardlinkreplaced)
{
    if (!have("genisoimage") || !have("isoinfo"))
        GTEST_SKIP() << "genisoimage or isoinfo missing";
    usemalloc();
    scratch tmp;
    const std::string t = tmp.path("tree"), a(70, 'a'), iso = tmp.path("links.iso");
    ASSERT_EQ(0, run("mkdir -p " + q(t + "/boot")));
    ASSERT_TRUE(writefile(t + "/boot/boot.img", pattern(4096, 9)));
    ASSERT_TRUE(writefile(t + "/one_" + a + ".txt", pattern(300, 1)));
    ASSERT_EQ(0, run("ln " + q(t + "/one_" + a + ".txt") + " " + q(t + "/two_" + a + ".txt")));
    ASSERT_EQ(0, run("genisoimage -quiet -J -R -o " + q(iso) + " -b boot/boot.img -c boot/boot.cat" +
                     " -no-emul-boot -boot-load-size 4 " + q(t)));
    memsrc in(readfile(iso)), fresh(pattern(500, 2));
    editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    EXPECT_NE(nullptr, static_cast<editableimgex*>(img)->exroot()->replacefile(
                           ("one_" + a + ".txt").c_str(), date, &fresh));
    const std::string out = tmp.path("replaced.iso");
    ASSERT_TRUE(serve(img, out));
    img->release();
    const struct {
        const char* prefix;
        bytes want;
    } expect[] = {{"/one_", fresh.data}, {"/two_", pattern(300, 1)}};
    for (const auto& e : expect) {
        bytes b;
        const std::string path = e.prefix + std::string(60, 'a');
        ASSERT_EQ(0, run("isoinfo -J -i " + q(out) + " -x " + q(path), &b)) << path;
        EXPECT_TRUE(b == e.want) << path;
    }
}

// xorriso's Joliet descriptor leaves an appended partition out of its
// Volume Space Size (Ubuntu's layout: -partition_offset 16, the EFI
// partition appended): each descriptor keeps its own value, served as
// recorded unedited and grown by what an edit adds, also in the
// partition's set.
TEST(joliet, ownvolumespace)
{
    const std::string mbr = "/usr/lib/ISOLINUX/isohdpfx.bin";
    if (!have("xorriso") || !have("isoinfo") || readfile(mbr).empty())
        GTEST_SKIP() << "xorriso, isoinfo or isohdpfx.bin missing";
    usemalloc();
    scratch tmp;
    ASSERT_TRUE(jolietree(tmp.dir));
    const std::string efi = tmp.path("efi.img"), iso = tmp.path("ubuntu.iso");
    ASSERT_TRUE(writefile(efi, bytes(1 << 20, 0)));
    ASSERT_EQ(0, run("xorriso -as mkisofs -quiet -J -R -o " + q(iso) + " -isohybrid-mbr " + q(mbr) +
                     " -partition_offset 16 -append_partition 2 0xef " + q(efi) +
                     " -appended_part_as_gpt -b isolinux/isolinux.bin -c isolinux/boot.cat"
                     " -no-emul-boot -boot-load-size 4 " + q(tmp.dir + "/tree") + " >/dev/null 2>&1"));
    const bytes src = readfile(iso);
    // The descriptors: the primary and Joliet ones at 16 and 18, the
    // partition's at 32 and 33.
    const uint32_t at[] = {16, 18, 32, 33};
    uint32_t space[4];
    for (int i = 0; i < 4; ++i)
        space[i] = le32(&src[size_t(at[i]) * 2048 + 80]);
    ASSERT_LT(space[1], space[0]) << "xorriso's Joliet descriptor counts the appended partition";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i ? "edited" : "unedited");
        memsrc in(src), contents(pattern(100 * 2048, 3));
        editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
        ASSERT_NE(nullptr, img);
        editableimgex::exdir* root = static_cast<editableimgex*>(img)->exroot();
        if (i) {
            ASSERT_NE(nullptr, root->addfilename("added.bin", date, &contents, nullptr));
        }
        const bytes out = served(img);
        img->release();
        ASSERT_GE(out.size(), src.size());
        const uint32_t grown = uint32_t((out.size() - src.size()) / 2048);
        if (!i)
            EXPECT_TRUE(out == src);
        else
            EXPECT_GE(grown, 100u);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(space[k] + grown, le32(&out[size_t(at[k]) * 2048 + 80])) << "block " << at[k];
        if (!i)
            continue;
        const std::string edited = tmp.path("edited.iso");
        ASSERT_TRUE(writefile(edited, out));
        bytes b;
        ASSERT_EQ(0, run("isoinfo -J -i " + q(edited) + " -x /added.bin", &b));
        EXPECT_TRUE(b == contents.data);
    }
}

// Allocation request k (from 0, counted from when failat is set) fails
// when k equals failat.
unsigned long allocs = 0, failat = ~0ul;

void* EDITABLEISO_CALL failingalloc(uint32_t n)
{
    return failat != ~0ul && allocs++ == failat ? nullptr : malloc(n);
}

// A file whose Rock Ridge entries need a continuation area, added by name
// to a directory whose layout still waits on the addition before it, and
// refused for want of memory at each allocation in turn: every block is
// served as without the call (the record must not be laid out with the
// others while the area makes room, and then left out).
TEST(joliet, areaafterburstrefused)
{
    if (!have("genisoimage"))
        GTEST_SKIP() << "genisoimage missing";
    usemalloc();
    scratch tmp;
    const std::string iso = mastersource(tmp.dir, sources[1]);
    ASSERT_FALSE(iso.empty());
    memsrc in(readfile(iso)), first(pattern(300, 5)), second(pattern(500, 6));
    const std::string longname = "c" + std::string(180, 'n') + ".txt";
    // The image with the first addition, its layout pending: null on failure.
    const auto open = [&](editableimgex::exdir** docs) -> editableimg* {
        editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
        *docs = img ? static_cast<editableimgex*>(img)->exroot()->lookupdir("docs") : nullptr;
        if (*docs && (*docs)->addfilename("b-first.txt", date, &first, nullptr))
            return img;
        if (img)
            img->release();
        return nullptr;
    };
    editableimgex::exdir* docs = nullptr;
    editableimg* ref = open(&docs);
    ASSERT_NE(nullptr, ref);
    const bytes want = served(ref);
    ref->release();
    unsigned long k = 0;
    for (bool done = false; !done && k < 2000; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        editableimg* img = open(&docs);
        ASSERT_NE(nullptr, img);
        setmemfuns(failingalloc, freehook);
        allocs = 0;
        failat = k;
        done = docs->addfilename(longname.c_str(), date, &second, nullptr) != nullptr;
        failat = ~0ul;
        usemalloc();
        if (!done) {
            EXPECT_TRUE(served(img) == want) << "the image changed";
        }
        img->release();
    }
    EXPECT_GT(k, 1u) << "no allocation of the call failed";
    EXPECT_LT(k, 2000u) << "the call never went through";
}

// Names whose Joliet forms collide take the lowest free "_N" suffix,
// also once a suffixed one is removed, and the next after that again.
TEST(joliet, lowestfreesuffix)
{
    if (!have("genisoimage") || !have("isoinfo"))
        GTEST_SKIP() << "genisoimage or isoinfo missing";
    usemalloc();
    std::vector<std::unique_ptr<memsrc> > keep;
    docsimage d;
    ASSERT_NE(nullptr, d.docs);
    editableimgex::exdir* docs = d.docs;
    // '*', '?', ':' and ';' are each '_' in a Joliet identifier.
    const char* const names[] = {"n*", "n?", "n:", "n;"};
    for (size_t i = 0; i < 4; ++i) {
        keep.emplace_back(new memsrc(pattern(100 + i, uint8_t(i))));
        ASSERT_NE(nullptr, docs->addfilename(names[i], date, keep.back().get(), nullptr)) << names[i];
    }
    ASSERT_EQ(1, docs->removefile("n?")); // Joliet n__1
    keep.emplace_back(new memsrc(pattern(200, 7)));
    ASSERT_NE(nullptr, docs->addfilename("n\\", date, keep.back().get(), nullptr));
    keep.emplace_back(new memsrc(pattern(300, 8)));
    ASSERT_NE(nullptr, docs->addfilename("n\x01", date, keep.back().get(), nullptr));
    const std::string out = d.serveto("suffix.iso");
    ASSERT_FALSE(out.empty());
    const struct {
        const char* path;
        const bytes& want;
    } expect[] = {{"/docs/n_", keep[0]->data},   {"/docs/n__1", keep[4]->data},
                  {"/docs/n__2", keep[2]->data}, {"/docs/n__3", keep[3]->data},
                  {"/docs/n__4", keep[5]->data}};
    for (const auto& e : expect) {
        bytes b;
        ASSERT_EQ(0, run("isoinfo -J -i " + q(out) + " -x " + q(e.path), &b)) << e.path;
        EXPECT_TRUE(b == e.want) << e.path;
    }
}

} // namespace
