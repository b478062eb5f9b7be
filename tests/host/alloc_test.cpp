// The memory contract as a host sees it: the library takes every byte
// through the hooks installed with setmemfuns and never through the
// process's allocator, returns each block exactly once, and survives hooks
// that run dry at any point of a create and its edits.
#include "editableiso.h"
#include "hostutil.h"
#include "interpose.h"
#include "isotools.h"
#include "jolietread.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <ctype.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using dravik::editableimg;
using namespace hosttest;

namespace {

// The hooks' bookkeeping. Allocation request k (from 0) fails when k is
// at or past failfrom, or, with failone, only when k equals it.
struct hookstate {
    unsigned long requests = 0;
    unsigned long failfrom = ULONG_MAX;
    bool failone = false;
    unsigned long refused = 0;
    unsigned long releases = 0;
    unsigned long strays = 0; // releases of blocks not handed out or gone
    std::set<void*> live;
};

hookstate hs;

void* EDITABLEISO_CALL hookalloc(uint32_t n)
{
    outside o;
    const unsigned long k = hs.requests++;
    if (hs.failone ? k == hs.failfrom : k >= hs.failfrom) {
        ++hs.refused;
        return nullptr;
    }
    void* p = rawalloc(n != 0 ? n : 1);
    if (p)
        hs.live.insert(p);
    return p;
}

void EDITABLEISO_CALL hookrelease(void* p)
{
    outside o;
    ++hs.releases;
    if (hs.live.erase(p) == 0) {
        ++hs.strays; // left alone: freeing it could only crash the test
        return;
    }
    rawfree(p);
}

void* EDITABLEISO_CALL nullalloc(uint32_t) { return nullptr; }

void resethooks()
{
    outside o;
    hs = hookstate();
    setmemfuns(hookalloc, hookrelease);
}

const kind plain = plainsource;
const kind rrtable = {"genisoimage-rr-infotable", "genisoimage", "-R", true, true, false};

#define NEED_TOOLS()                                   \
    do {                                               \
        if (!have("genisoimage"))                      \
            GTEST_SKIP() << "genisoimage is needed";   \
    } while (0)

// The counter sees a call made inside; without that, a zero below would
// prove nothing.
TEST(interposer, counts)
{
    const unsigned long n = libccalls();
    {
        inside in;
        void* volatile p = malloc(16);
        free(p);
    }
    EXPECT_EQ(n + 2, libccalls());
    {
        outside out;
        void* volatile p = malloc(16);
        free(p);
    }
    EXPECT_EQ(n + 2, libccalls());
}

// No call into the library reaches the process's allocator.
TEST(libc, nonewhileinside)
{
    NEED_TOOLS();
    memsrc src(sourceimage(plain)), rr(sourceimage(rrtable)), zeros(bytes(64 * 2048, 0));
    ASSERT_FALSE(src.data.empty());
    ASSERT_FALSE(rr.data.empty());
    memsrc data(pattern(5000, 1)), empty, dup(pattern(3, 2));
    resethooks();

    editableimg* img = nullptr;
    editableimg* other = nullptr;
    editableimg::dir* d = nullptr;
    bytes buf;
    const struct op {
        const char* name;
        std::function<bool()> f;
    } ops[] = {
        {"create", [&] { return (img = create_editableiso(&src, 2048)) != nullptr; }},
        {"create rock ridge", [&] { return (other = create_editableiso(&rr, 2048)) != nullptr; }},
        {"refused create: size", [&] { return create_editableiso(&src, 3000) == nullptr; }},
        {"refused create: 4096", [&] { return create_editableiso(&src, 4096) == nullptr; }},
        {"refused create: image", [&] { return create_editableiso(&zeros, 2048) == nullptr; }},
        {"adddir", [&] { return (d = img->root()->adddir("NEW", "2026-01-01T00:00:00Z")) != nullptr; }},
        {"adddir deeper", [&] { return (d = d->adddir("DEEPER", "2026-01-01T00:00:00Z")) != nullptr; }},
        {"addfile", [&] { return d->addfile("DATA.BIN;1", "2026-01-01T00:00:00Z", &data) != nullptr; }},
        {"addfile empty", [&] { return img->root()->addfile("E.TXT;1", "2026-01-01T00:00:00Z", &empty) != nullptr; }},
        {"addfile other", [&] { return other->root()->addfile("X.TXT;1", "2026-01-01T00:00:00Z", &data) != nullptr; }},
        {"refused addfile: exists", [&] { return d->addfile("DATA.BIN;1", "2026-01-01T00:00:00Z", &dup) == nullptr; }},
        {"refused addfile: date", [&] { return d->addfile("OTHER.BIN;1", "yesterday", &dup) == nullptr; }},
        {"refused adddir: exists", [&] { return img->root()->adddir("NEW", "2026-01-01T00:00:00Z") == nullptr; }},
        {"setdate", [&] { return img->setdate("2030-01-02T03:04:05Z") == 1; }},
        {"refused setdate", [&] { return img->setdate("2030-01-02") == 0; }},
        {"lbcnt", [&] { return img->lbcnt() != 0; }},
        {"getlbs whole image", [&] { return img->getlbs(0, img->lbcnt(), buf.data()) == 1; }},
        {"refused getlbs", [&] { return img->getlbs(img->lbcnt(), 0, buf.data()) == 0; }},
        {"release", [&] { img->release(); return true; }},
        {"release other", [&] { other->release(); return true; }},
    };
    for (const op& o : ops) {
        if (std::string(o.name) == "getlbs whole image")
            buf.resize(size_t(img->lbcnt()) * 2048);
        const unsigned long before = libccalls();
        bool ok;
        {
            inside in;
            ok = o.f();
        }
        ASSERT_TRUE(ok) << o.name;
        EXPECT_EQ(before, libccalls()) << o.name << " called the process's allocator";
    }
    EXPECT_GT(hs.requests, 0u) << "the hooks were never used";
    EXPECT_TRUE(hs.live.empty()) << hs.live.size() << " blocks not returned";
    EXPECT_EQ(0u, hs.strays);
}

// One create with its edits, as the sweeps below replay it.
struct step {
    // By identifier, the date, and (in the extended mode) by name: an
    // addition, a lookup of a source directory (which joins the list of
    // directories), a replacement, one with a date (redate), a removal.
    enum { file, dir, date, namefile, namedir, lookup, replace, redate, remove } what;
    int parent;     // index of the directory: 0 the root, then in order made
    const char* id; // or the date text, or the name
    size_t size;
};

const step steps[] = {
    {step::dir, 0, "NEWDIR", 0},
    {step::file, 0, "AAA.TXT;1", 100},
    {step::file, 1, "INNER.BIN;1", 5000},
    {step::dir, 1, "SUB", 0},
    {step::file, 2, "EMPTY.TXT;1", 0},
    {step::date, 0, "2030-01-02T03:04:05Z", 0},
    {step::file, 0, "GROWTH_FILE_NUMBER_00001.DAT;1", 2048},
    {step::file, 0, "GROWTH_FILE_NUMBER_00002.DAT;1", 1},
    {step::file, 0, "GROWTH_FILE_NUMBER_00003.DAT;1", 2049},
    {step::dir, 0, "GROWTH_DIRECTORY_NUMBER_00004", 0},
    {step::file, 0, "GROWTH_FILE_NUMBER_00005.DAT;1", 7},
    {step::dir, 3, "DEEPEST", 0},
};

// The same kind of run by name over the host tests' tree, the boot
// image (which carries a boot info table) replaced among the rest.
const step bynamesteps[] = {
    {step::namedir, 0, "new directory", 0},
    {step::namefile, 1, "a file with a long name.txt", 100},
    {step::lookup, 0, "docs", 0},
    {step::replace, 2, "big.bin", 5000},
    {step::remove, 2, "readme.txt", 0},
    {step::namefile, 2, "added to a source directory.txt", 3000},
    {step::lookup, 0, "isolinux", 0},
    {step::replace, 3, "isolinux.bin", 40000},
    {step::namefile, 0, "ks.cfg", 10},
    {step::replace, 0, "KS.CFG", 20},
    {step::date, 0, "2030-01-02T03:04:05Z", 0},
};

// A file of the source whose name needs a continuation area, and whose
// Rock Ridge times genisoimage puts there after the name.
const std::string longname = "A Long Name " + std::string(200, 'n') + ".txt";

// By name over that tree with the long name: replaced with a date (its
// area served as a redated copy), again (the copy redated in its place),
// then removed (the copy no longer served); an addition with an area of
// its own after it, replaced with a date and removed in turn.
const std::string addedlong = "An Added Name " + std::string(220, 'a') + ".txt";
const step redatesteps[] = {
    {step::redate, 0, longname.c_str(), 300},
    {step::namefile, 0, addedlong.c_str(), 20},
    {step::redate, 0, longname.c_str(), 4000},
    {step::redate, 0, addedlong.c_str(), 30},
    {step::remove, 0, longname.c_str(), 0},
    {step::namefile, 0, "after.txt", 10},
    {step::remove, 0, addedlong.c_str(), 0},
};

// By name over a UDF bridge of that tree, each edit made in its UDF tree
// too: an addition at the root, the boot image replaced, a removal.
const step bridgesteps[] = {
    {step::namefile, 0, "autounattend.xml", 100},
    {step::lookup, 0, "isolinux", 0},
    {step::replace, 1, "isolinux.bin", 40000},
    {step::lookup, 0, "docs", 0},
    {step::remove, 2, "readme.txt", 0},
};

// What a run of the steps did.
struct outcome {
    bool created = false;
    unsigned long createreqs = 0; // allocation requests of the create
    int failures = 0;             // steps refused and then done again
    bytes image;                  // the final image
};

// Replays the steps over src. A step refused for want of memory must
// leave the image as it was (same block count, same bytes, every block
// still readable); then memory is given again (recover) and the step,
// done again, must succeed.
outcome replay(memsrc& src, const std::function<void()>& recover, bool byname,
               const step* table, size_t n_steps)
{
    outcome r;
    editableimg* img = create_editableiso(&src, 2048 | (byname ? EDITABLEISO_EXTENDED : 0));
    r.createreqs = hs.requests;
    if (!img)
        return r;
    r.created = true;
    std::vector<editableimg::dir*> dirs{img->root()};
    std::vector<std::unique_ptr<memsrc> > readers;
    for (size_t i = 0; i < n_steps; ++i) {
        const step& s = table[i];
        typedef dravik::editableimgex::exdir exdir;
        exdir* const xd = byname ? static_cast<exdir*>(dirs[size_t(s.parent)]) : nullptr;
        const uint32_t n = img->lbcnt();
        const bytes before = served(img);
        EXPECT_FALSE(before.empty()) << "step " << i;
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool ok = false;
            if (s.what == step::file) {
                readers.emplace_back(new memsrc(pattern(s.size, uint32_t(i))));
                ok = dirs[size_t(s.parent)]->addfile(s.id, "2026-12-22T12:00:00Z",
                                                     readers.back().get()) != nullptr;
            } else if (s.what == step::dir) {
                editableimg::dir* d = dirs[size_t(s.parent)]->adddir(s.id, "2026-12-22T12:00:00Z");
                if (d)
                    dirs.push_back(d);
                ok = d != nullptr;
            } else if (s.what == step::date) {
                ok = img->setdate(s.id) == 1;
            } else if (s.what == step::namefile || s.what == step::replace ||
                       s.what == step::redate) {
                readers.emplace_back(new memsrc(pattern(s.size, uint32_t(i))));
                const char* const when = s.what == step::redate ? "2031-05-06T07:08:09Z" : nullptr;
                ok = (s.what == step::namefile
                          ? xd->addfilename(s.id, "2026-12-22T12:00:00Z", readers.back().get(), nullptr)
                          : xd->replacefile(s.id, when, readers.back().get())) != nullptr;
            } else if (s.what == step::namedir || s.what == step::lookup) {
                exdir* d = s.what == step::namedir ? xd->adddirname(s.id, "2026-12-22T12:00:00Z", nullptr)
                                                   : xd->lookupdir(s.id);
                if (d)
                    dirs.push_back(d);
                ok = d != nullptr;
            } else {
                ok = xd->removefile(s.id) == 1;
            }
            if (ok)
                break;
            EXPECT_EQ(0, attempt) << "step " << i << " refused with memory to spare";
            ++r.failures;
            EXPECT_EQ(n, img->lbcnt()) << "step " << i << " refused, yet the image grew";
            EXPECT_TRUE(before == served(img)) << "step " << i << " refused, yet the image changed";
            recover();
        }
    }
    r.image = served(img);
    img->release();
    return r;
}

// The sources of the sweep: Rock Ridge only; with a Joliet tree (which
// every edit then changes too); with xorriso's partition tree at
// block 32 as well, whose copies of the image tree and the Joliet tree
// every directory added then gets too; and Rock Ridge with the long name
// (redatesteps, by name only); and a UDF bridge, whose UDF tree every edit
// by name is made in too (by name only: the plain interface's additions
// are refused there).
enum source { rronly, joliet, partition, longnamed, bridge };

// Whether each refused request is the only one (else every later one is
// refused too), whether the edits are by name in the extended mode, and
// the source.
class sweep : public testing::TestWithParam<std::tuple<bool, bool, source> > {};

std::string sweepname(const testing::TestParamInfo<std::tuple<bool, bool, source> >& i)
{
    const source s = std::get<2>(i.param);
    return std::string(std::get<0>(i.param) ? "failonly" : "failfrom") +
           (std::get<1>(i.param) ? "_byname" : "") +
           (s == joliet      ? "_joliet"
            : s == partition ? "_partition"
            : s == longnamed ? "_longname"
            : s == bridge    ? "_udfbridge"
                             : "");
}

INSTANTIATE_TEST_SUITE_P(hooks, sweep,
                         testing::Combine(testing::Bool(), testing::Bool(),
                                          testing::Values(rronly, joliet, partition)),
                         sweepname);
// The long name's and the bridge's steps are by name only.
INSTANTIATE_TEST_SUITE_P(redate, sweep,
                         testing::Combine(testing::Bool(), testing::Values(true),
                                          testing::Values(longnamed)),
                         sweepname);
INSTANTIATE_TEST_SUITE_P(bridge, sweep,
                         testing::Combine(testing::Bool(), testing::Values(true),
                                          testing::Values(bridge)),
                         sweepname);

const kind jolietrr = {"genisoimage-joliet-rr-infotable", "genisoimage", "-J -R", true, true,
                       false};
const kind udfbridge = {"genisoimage-udf-bridge", "genisoimage", "-udf -J -R", true, true, false};
const kind partitionrr = {"xorriso-partition-offset", "xorriso", "-J -R -partition_offset 16", true,
                          true, false};

// The host tests' tree with the long name, mastered with Rock Ridge; empty
// when it cannot be.
bytes longnameimage()
{
    scratch s;
    if (!maketree(s.dir) || !writefile(s.dir + "/tree/" + longname, pattern(50, 7)) ||
        run("genisoimage -quiet -R -o " + q(s.path("long.iso")) + " " + q(s.dir + "/tree")) != 0)
        return bytes();
    return readfile(s.path("long.iso"));
}

// The entry that path names in v, ASCII case aside (as lookups find it),
// or path itself.
std::string entryin(const std::map<std::string, std::string>& v, const std::string& path)
{
    for (const auto& e : v)
        if (e.first.size() == path.size() &&
            std::equal(path.begin(), path.end(), e.first.begin(),
                       [](char a, char b) { return toupper(a) == toupper(b); }))
            return e.first;
    return path;
}

// What the steps change, as the readers of both trees should see them:
// Joliet and Rock Ridge paths are the names (by identifier: without the
// version), ISO 9660 paths the identifiers. A replaced boot image carries
// the boot info table the library writes into it, which pycdlib reads as
// it models it: its value is "boot", for readersagree.
std::vector<change> stepchanges(bool byname, const views& base, const std::string& work)
{
    std::vector<change> c;
    std::vector<std::string> jdirs{""}, isodirs{""};
    const std::map<std::string, std::string>& j = base.at("pycdlib-joliet");
    const step* const table = byname ? bynamesteps : steps;
    const size_t n = byname ? sizeof bynamesteps / sizeof bynamesteps[0] : sizeof steps / sizeof steps[0];
    for (size_t i = 0; i < n; ++i) {
        const step& s = table[i];
        const std::string jp = jdirs[size_t(s.parent)], ip = isodirs[size_t(s.parent)];
        const std::string id = s.id, bare = id.substr(0, id.find(';'));
        const std::string sha = shaof(pattern(s.size, uint32_t(i)), work);
        switch (s.what) {
        case step::date:
            break;
        case step::file:
        case step::namefile:
            c.push_back({jp + "/" + bare, ip + "/" + id, sha});
            break;
        case step::dir:
        case step::namedir:
        case step::lookup:
            jdirs.push_back(s.what == step::lookup ? entryin(j, jp + "/" + id) : jp + "/" + id);
            isodirs.push_back(ip + "/" + id);
            if (s.what != step::lookup)
                c.push_back({jdirs.back(), isodirs.back(), "dir"});
            break;
        case step::replace:
        case step::redate:
        case step::remove: {
            std::string at = entryin(j, jp + "/" + id);
            for (const change& e : c)
                if (entryin({{e.joliet, ""}}, jp + "/" + id) == e.joliet)
                    at = e.joliet;
            const bool isboot = s.what == step::replace && at.find("isolinux.bin") != std::string::npos;
            c.push_back({at, at, s.what == step::remove ? "-" : isboot ? "boot" : sha});
            break;
        }
        }
    }
    return c;
}

// The image the steps make, read by both trees' readers: exactly the
// source's entries with the steps' changes.
void readersagree(memsrc& src, const bytes& image, bool byname)
{
    if (!have("isoinfo") || !have("7z") || !have("sha256sum"))
        GTEST_SKIP() << "isoinfo, 7z or sha256sum missing";
    outside o;
    scratch tmp;
    ASSERT_TRUE(writefile(tmp.path("source.iso"), src.data));
    ASSERT_TRUE(writefile(tmp.path("edited.iso"), image));
    views base = readviews(tmp.path("source.iso"), tmp.dir);
    const views got = readviews(tmp.path("edited.iso"), tmp.dir);
    ASSERT_EQ(1u, base.count("pycdlib-joliet"));
    ASSERT_EQ(1u, got.count("pycdlib-joliet"));
    // Today's interface zeroes Rock Ridge; by name the primary tree is
    // read by its Rock Ridge names, the identifiers being made afresh.
    base.erase(byname ? "pycdlib-iso" : "pycdlib-rr");
    views want = expected(base, stepchanges(byname, base, tmp.dir));
    // The replaced boot image: every reader reads new contents, and the
    // same in both trees where one reader reads both (pycdlib), as the
    // other in the one tree (isoinfo and 7z by Joliet).
    const std::string boot = "/isolinux/isolinux.bin";
    for (auto& r : want)
        if (r.second.count(boot) && r.second[boot] == "boot" && got.count(r.first) &&
            got.at(r.first).count(boot)) {
            r.second[boot] = got.at(r.first).at(boot);
            EXPECT_NE(base.at(r.first).at(boot), r.second[boot]) << r.first << " " << boot;
        }
    if (byname) {
        EXPECT_EQ(got.at("pycdlib-rr").at(boot), got.at("pycdlib-joliet").at(boot));
        EXPECT_EQ(got.at("isoinfo-joliet").at(boot), got.at("7z").at(boot));
    }
    for (const auto& r : want) {
        const auto g = got.find(r.first);
        ASSERT_NE(got.end(), g) << r.first;
        EXPECT_TRUE(r.second == g->second) << r.first << ": expected / read\n"
                                           << differences(r.second, g->second);
    }
}

// Every allocation request of a create and its edits refused in turn:
// from that request on (the hooks run dry), or that request alone. A
// refused create returns null and has returned everything; a refused edit
// leaves the image as it was, and once done again the image comes out as
// in a run that never failed.
TEST_P(sweep, everyrequest)
{
    NEED_TOOLS();
    const bool byname = std::get<1>(GetParam());
    const source from = std::get<2>(GetParam());
    if (from == partition && !have("xorriso"))
        GTEST_SKIP() << "xorriso is needed";
    memsrc src(from == longnamed ? longnameimage()
                                 : sourceimage(from == partition ? partitionrr
                                               : from == joliet  ? jolietrr
                                               : from == bridge  ? udfbridge
                                                                 : rrtable));
    ASSERT_FALSE(src.data.empty());
    const step* const table = from == longnamed ? redatesteps
                            : from == bridge  ? bridgesteps
                            : byname          ? bynamesteps
                                              : steps;
    const size_t nsteps = from == longnamed ? sizeof redatesteps / sizeof redatesteps[0]
                     : from == bridge  ? sizeof bridgesteps / sizeof bridgesteps[0]
                     : byname          ? sizeof bynamesteps / sizeof bynamesteps[0]
                                       : sizeof steps / sizeof steps[0];
    resethooks();
    const outcome ref = replay(src, [] {}, byname, table, nsteps);
    ASSERT_TRUE(ref.created);
    ASSERT_EQ(0, ref.failures);
    ASSERT_FALSE(ref.image.empty());
    if (from == joliet)
        readersagree(src, ref.image, byname);
    if (from == partition) {
        // The partition tree is served: its primary descriptor at block
        // 32, as in the source, and not a terminator in its place.
        ASSERT_GT(ref.image.size(), 33u * 2048);
        ASSERT_EQ(1, src.data[32 * 2048]);
        EXPECT_EQ(1, ref.image[32 * 2048]) << "the partition tree is dropped";
    }
    const unsigned long total = hs.requests, create = ref.createreqs;
    ASSERT_GT(create, 0u);
    ASSERT_GT(total, create);
    ASSERT_TRUE(hs.live.empty());

    const bool failone = std::get<0>(GetParam());
    unsigned long refusedcreates = 0, refusededits = 0;
    for (unsigned long n = 0; n <= total; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(total));
        resethooks();
        hs.failfrom = n;
        hs.failone = failone;
        const outcome r = replay(src, [] { hs.failfrom = ULONG_MAX; }, byname, table, nsteps);
        EXPECT_EQ(n < create, !r.created);
        if (r.created) {
            EXPECT_TRUE(ref.image == r.image) << "the edited image differs";
            refusededits += unsigned(r.failures);
            EXPECT_EQ(n < total ? 1 : 0, r.failures);
        } else {
            ++refusedcreates;
        }
        EXPECT_TRUE(hs.live.empty()) << hs.live.size() << " blocks not returned";
        EXPECT_EQ(0u, hs.strays);
        if (HasFailure())
            break;
    }
    EXPECT_EQ(create, refusedcreates);
    EXPECT_EQ(total - create, refusededits);
}

// A symbolic link added in the inspection mode (a Rock Ridge and Joliet
// tree, alone and sharing a tree; one target in the record, one whose SL
// entries go on in a continuation area), every allocation request of the
// call refused in turn: the refused call leaves the image as it was, and
// done again it makes what a run that never failed makes.
TEST(hooks, symlinks)
{
    NEED_TOOLS();
    memsrc m(sourceimage(jolietrr));
    ASSERT_FALSE(m.data.empty());
    const std::string far = "/" + std::string(400, 'f') + "/x";
    const uint32_t ix = 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT;
    for (const uint32_t mode : {ix, ix | EDITABLEISO_SHARED})
        for (const std::string& target : {std::string("isolinux/isolinux.cfg"), far}) {
            SCOPED_TRACE(std::to_string(mode) + " " + target.substr(0, 10));
            // Without a failure first (calls: the requests of the call),
            // then with request n of the call refused, each n in turn.
            unsigned long calls = ULONG_MAX;
            bytes want;
            for (unsigned long n = ULONG_MAX; n == ULONG_MAX || n < calls; ++n) {
                resethooks();
                auto* img = static_cast<dravik::editableimgix*>(create_editableiso(&m, mode));
                ASSERT_NE(nullptr, img);
                const bytes before = served(img);
                const unsigned long start = hs.requests;
                hs.failfrom = n == ULONG_MAX ? ULONG_MAX : start + n;
                const int32_t ok = img->ixroot()->addsymlinkname("link", "2026-12-22T12:00:00Z",
                                                                 target.c_str(), nullptr);
                if (n == ULONG_MAX) {
                    ASSERT_EQ(1, ok);
                    calls = hs.requests - start;
                    want = served(img);
                } else {
                    EXPECT_EQ(0, ok) << "request " << n;
                    hs.failfrom = ULONG_MAX;
                    EXPECT_TRUE(before == served(img)) << "request " << n;
                    EXPECT_EQ(1, img->ixroot()->addsymlinkname("link", "2026-12-22T12:00:00Z",
                                                               target.c_str(), nullptr));
                    EXPECT_TRUE(want == served(img)) << "request " << n;
                }
                img->release();
                EXPECT_TRUE(hs.live.empty());
                if (HasFailure())
                    return;
            }
            EXPECT_GT(calls, 0u);
        }
}

// With hooks installed, a create, edits and a release give back exactly
// the blocks handed out, several images at once included.
TEST(hooks, balanced)
{
    NEED_TOOLS();
    memsrc a(sourceimage(plain)), b(sourceimage(rrtable)), data(pattern(3000, 5));
    ASSERT_FALSE(a.data.empty());
    ASSERT_FALSE(b.data.empty());
    resethooks();
    editableimg* x = create_editableiso(&a, 2048);
    editableimg* y = create_editableiso(&b, 2048);
    ASSERT_NE(nullptr, x);
    ASSERT_NE(nullptr, y);
    editableimg::dir* d = x->root()->adddir("D", "2026-12-22T12:00:00Z");
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, d->addfile("F.BIN;1", "2026-12-22T12:00:00Z", &data));
    ASSERT_NE(nullptr, y->root()->addfile("F.BIN;1", "2026-12-22T12:00:00Z", &data));
    EXPECT_FALSE(served(x).empty());
    EXPECT_FALSE(served(y).empty());
    EXPECT_FALSE(hs.live.empty());
    x->release();
    EXPECT_FALSE(hs.live.empty()) << "the second image still holds memory";
    y->release();
    EXPECT_GT(hs.requests, 0u);
    EXPECT_EQ(hs.requests, hs.releases);
    EXPECT_TRUE(hs.live.empty()) << hs.live.size() << " blocks not returned";
    EXPECT_EQ(0u, hs.strays);
}

// A hook that never gives memory: every create fails cleanly. Given memory
// for the create only, every edit is refused and the image stays as it was.
TEST(hooks, alwaysnull)
{
    NEED_TOOLS();
    memsrc src(sourceimage(plain)), data(pattern(3000, 5));
    ASSERT_FALSE(src.data.empty());
    setmemfuns(nullalloc, hookrelease);
    hs = hookstate();
    for (uint32_t S : {2048u, 4096u, 3000u})
        EXPECT_EQ(nullptr, create_editableiso(&src, S)) << S;
    EXPECT_EQ(0u, hs.releases);

    resethooks();
    editableimg* img = create_editableiso(&src, 2048);
    ASSERT_NE(nullptr, img);
    const bytes before = served(img);
    ASSERT_FALSE(before.empty());
    hs.failfrom = hs.requests;
    EXPECT_EQ(nullptr, img->root()->addfile("F.BIN;1", "2026-12-22T12:00:00Z", &data));
    EXPECT_EQ(nullptr, img->root()->adddir("D", "2026-12-22T12:00:00Z"));
    EXPECT_GT(hs.refused, 0u);
    EXPECT_TRUE(before == served(img));
    hs.failfrom = ULONG_MAX;
    EXPECT_NE(nullptr, img->root()->addfile("F.BIN;1", "2026-12-22T12:00:00Z", &data));
    EXPECT_NE(nullptr, img->root()->adddir("D", "2026-12-22T12:00:00Z"));
    img->release();
    EXPECT_TRUE(hs.live.empty()) << hs.live.size() << " blocks not returned";
    EXPECT_EQ(0u, hs.strays);
}

} // namespace
