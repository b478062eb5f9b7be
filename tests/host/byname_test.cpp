// Editing by name in the extended mode, over sources mastered by
// genisoimage and xorriso: additions, replacements and removals at several
// depths, the edited image read back by isoinfo, pycdlib, xorriso, 7z and
// bsdtar, which must all list exactly the expected tree and contents.
#include "editableiso.h"
#include "filesrc.h"
#include "hostutil.h"
#include "isotools.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using dravik::datasrc;
using dravik::editableimg;
using dravik::editableimgex;
using namespace hosttest;

namespace {

const char* const when = "2026-12-22T12:00:00Z";

const char* const pycdlib = "/usr/bin/python3";

bool tools()
{
    static const bool ok = have("genisoimage") && have("xorriso") && have("isoinfo") &&
                           run(std::string(pycdlib) + " -c 'import pycdlib'") == 0;
    return ok;
}

// The source tree of the host tests with a GRUB configuration besides
// isolinux's, mastered as k says.
std::string masterwithgrub(const std::string& dir, const kind& k)
{
    if (!maketree(dir) || run("mkdir -p " + q(dir + "/tree/boot/grub")) != 0)
        return "";
    const std::string cfg = "set timeout=1\nmenuentry local {\n  exit\n}\n";
    if (!writefile(dir + "/tree/boot/grub/grub.cfg", bytes(cfg.begin(), cfg.end())))
        return "";
    return master(dir, k);
}

// One edit by name: the directory by its names from the root, the
// operation, the name, the identifier an addition gets in a tree of
// interchange level 1 and in one above, and the new contents.
enum op { addfile, adddir, replace, removal };
struct edit {
    std::vector<std::string> dir;
    op what;
    std::string name;
    std::string id1, id2; // additions only
    uint32_t size;        // new contents: pattern(size, seed)
    uint32_t seed;
};

const edit edits[] = {
    {{}, addfile, "ks.cfg", "KS.CFG;1", "KS.CFG;1", 333, 21},
    {{"isolinux"}, replace, "isolinux.cfg", "", "", 90, 22},
    {{"boot", "grub"}, replace, "grub.cfg", "", "", 4100, 23},
    {{"boot", "grub"}, addfile, "custom.cfg", "CUSTOM.CFG;1", "CUSTOM.CFG;1", 10, 24},
    {{"docs"}, removal, "readme.txt", "", "", 0, 0},
    {{"docs"}, replace, "BIG.BIN", "", "", 250000, 25},
    {{"docs", "sub", "deep"}, addfile, "new-file-with-a-long-name.txt", "NEW_FILE.TXT;1",
     "NEW_FILE_WITH_A_LONG_NAME.TXT;1", 5000, 26},
    {{"docs", "sub", "deep", "deeper"}, addfile, "y+.bin", "Y_.BIN;1", "Y_.BIN;1", 7, 27},
    {{"docs", "sub", "deep", "deeper"}, addfile, "y-.bin", "Y__1.BIN;1", "Y__1.BIN;1", 8, 28},
    {{"docs", "sub", "deep", "deeper"}, replace, "y.bin", "", "", 0, 29},
    {{}, adddir, "extras", "EXTRAS", "EXTRAS", 0, 0},
    {{"extras"}, addfile, "pkg.deb", "PKG.DEB;1", "PKG.DEB;1", 70000, 30},
    {{"zz"}, removal, "tail.bin", "", "", 0, 0},
};

// The name readers show for the last component of an ISO 9660 path.
std::string shown(const std::string& path)
{
    std::string n = noversion(path.substr(path.rfind('/') + 1));
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    return n;
}

bool caseless(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

// The edits above made over one source image.
class byname : public ::testing::TestWithParam<kind> {
protected:
    void SetUp() override
    {
        if (!tools())
            GTEST_SKIP() << "genisoimage, xorriso, isoinfo and python3-pycdlib are needed";
        usemalloc();
        srciso = masterwithgrub(tmp.dir, GetParam());
        ASSERT_FALSE(srciso.empty());
        src.reset(new dravik::filesrc(srciso));
        img = create_editableiso(src.get(), 2048 | EDITABLEISO_EXTENDED);
        ASSERT_NE(nullptr, img);
        ex = static_cast<editableimgex*>(img);
    }
    void TearDown() override
    {
        if (img)
            img->release();
    }

    editableimgex::exdir* walk(const std::vector<std::string>& names)
    {
        editableimgex::exdir* d = ex->exroot();
        for (const std::string& n : names)
            d = d ? d->lookupdir(n.c_str()) : nullptr;
        return d;
    }

    datasrc* reader(const bytes& b)
    {
        readers.emplace_back(new hosttest::memsrc(b));
        return readers.back().get();
    }

    // The ISO 9660 path of the entry called name under the directory at
    // path parent in the source or among the added directories, or empty.
    std::string find(const std::string& parent, const std::string& name)
    {
        for (const auto& b : before)
            if (b.first.size() > parent.size() + 1 && b.first.compare(0, parent.size() + 1, parent + "/") == 0 &&
                b.first.find('/', parent.size() + 1) == std::string::npos && caseless(shown(b.first), name))
                return b.first;
        for (const std::string& d : dirs)
            if (d.compare(0, parent.size() + 1, parent + "/") == 0 && caseless(shown(d), name))
                return d;
        return "";
    }

    // The identifiers of the source fit interchange level 1.
    bool level1() const
    {
        for (const auto& b : before)
            for (char c : b.first)
                if (c >= 'a' && c <= 'z')
                    return false;
        return true;
    }

    // Makes every edit, checking what each returns; fills want with the
    // expected contents of every changed path and gone with the removed.
    void apply()
    {
        before = listing(srciso);
        for (const edit& e : edits) {
            editableimgex::exdir* d = walk(e.dir);
            std::string parent;
            for (const std::string& n : e.dir)
                parent = find(parent, n);
            const std::string isopath = e.what == addfile || e.what == adddir
                                            ? parent + "/" + (level1() ? e.id1 : e.id2)
                                            : find(parent, e.name);
            ASSERT_NE(nullptr, d) << e.name;
            ASSERT_FALSE(isopath.empty()) << e.name;
            std::string person;
            for (const std::string& n : e.dir)
                person += "/" + n;
            person += "/" + e.name;
            for (char& c : person)
                c = char(tolower((unsigned char)c));
            named[isopath] = person;
            const bytes data = pattern(e.size, e.seed);
            switch (e.what) {
            case addfile: {
                editableimgex::exfile* f = d->addfilename(e.name.c_str(), when, reader(data), nullptr);
                ASSERT_NE(nullptr, f) << isopath;
                EXPECT_EQ(f, d->lookupfile(e.name.c_str())) << isopath;
                EXPECT_EQ(data.size(), f->length());
                handles[isopath] = f;
                want[isopath] = data;
                break;
            }
            case adddir:
                ASSERT_NE(nullptr, d->adddirname(e.name.c_str(), when, nullptr)) << isopath;
                EXPECT_NE(nullptr, d->lookupdir(e.name.c_str())) << isopath;
                dirs.insert(isopath);
                break;
            case replace: {
                editableimgex::exfile* old = d->lookupfile(e.name.c_str());
                ASSERT_NE(nullptr, old) << isopath;
                editableimgex::exfile* f = d->replacefile(e.name.c_str(), nullptr, reader(data));
                ASSERT_EQ(old, f) << isopath;
                EXPECT_EQ(data.size(), f->length()) << isopath;
                handles[isopath] = f;
                want[isopath] = data;
                break;
            }
            case removal: {
                editableimgex::exfile* f = d->lookupfile(e.name.c_str());
                ASSERT_NE(nullptr, f) << isopath;
                EXPECT_EQ(1, d->removefile(e.name.c_str())) << isopath;
                EXPECT_EQ(nullptr, d->lookupfile(e.name.c_str())) << isopath;
                EXPECT_EQ(0u, f->length());
                EXPECT_EQ(0u, f->firstlb());
                EXPECT_EQ(0, d->removefile(e.name.c_str())) << isopath;
                gone.insert(isopath);
                break;
            }
            }
        }
    }

    scratch tmp;
    std::string srciso;
    std::map<std::string, entry> before;
    std::unique_ptr<dravik::filesrc> src;
    editableimg* img = nullptr;
    editableimgex* ex = nullptr;
    std::vector<std::unique_ptr<hosttest::memsrc> > readers;
    std::map<std::string, bytes> want;
    std::map<std::string, editableimgex::exfile*> handles;
    std::set<std::string> gone, dirs;
    std::map<std::string, std::string> named; // ISO 9660 path -> the host's, in lower case
};

// The paths of a listing.
std::set<std::string> paths(const std::map<std::string, entry>& m)
{
    std::set<std::string> s;
    for (const auto& e : m)
        s.insert(e.first);
    return s;
}

TEST_P(byname, isoinfoandpycdlib)
{
    apply();
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, out));

    // isoinfo lists exactly the source tree with the edits, every entry
    // with its size, and every changed file with its new bytes at the
    // extent the host's object names.
    const std::map<std::string, entry> after = listing(out);
    std::set<std::string> expect = paths(before);
    for (const std::string& p : gone)
        ASSERT_EQ(1u, expect.erase(p)) << p;
    for (const auto& w : want)
        expect.insert(w.first);
    expect.insert(dirs.begin(), dirs.end());
    EXPECT_EQ(expect, paths(after));
    for (const auto& w : want) {
        ASSERT_TRUE(after.count(w.first)) << w.first;
        EXPECT_EQ(w.second.size(), after.at(w.first).size) << w.first;
        EXPECT_EQ(w.second, extract(out, w.first)) << w.first;
        if (!w.second.empty()) {
            EXPECT_EQ(handles[w.first]->firstlb(), after.at(w.first).extent) << w.first;
        }
    }
    for (const auto& b : before)
        if (!b.second.isdir && !want.count(b.first) && !gone.count(b.first)) {
            EXPECT_EQ(b.second.size, after.at(b.first).size) << b.first;
            EXPECT_EQ(extract(srciso, b.first), extract(out, b.first)) << b.first;
        }


    // pycdlib opens the image (checking its structures as it goes) and
    // reads the same tree by ISO 9660 paths.
    std::string script = "import pycdlib, io, sys, hashlib\n"
                         "iso = pycdlib.PyCdlib()\n"
                         "iso.open(sys.argv[1])\n"
                         "names = []\n"
                         "for root, ds, fs in iso.walk(iso_path='/'):\n"
                         "    for f in fs:\n"
                         "        p = (root.rstrip('/') + '/' + f)\n"
                         "        b = io.BytesIO()\n"
                         "        iso.get_file_from_iso_fp(b, iso_path=p)\n"
                         "        print(p, hashlib.sha256(b.getvalue()).hexdigest())\n"
                         "    for d in ds:\n"
                         "        print(root.rstrip('/') + '/' + d, 'dir')\n"
                         "iso.close()\n";
    ASSERT_TRUE(writefile(tmp.path("walk.py"), bytes(script.begin(), script.end())));
    bytes listed;
    ASSERT_EQ(0, run(std::string(pycdlib) + " " + q(tmp.path("walk.py")) + " " + q(out), &listed));
    std::map<std::string, std::string> py;
    std::istringstream in(text(listed));
    for (std::string p, h; in >> p >> h;)
        py[p] = h;
    std::set<std::string> pyset;
    for (const auto& e : py)
        pyset.insert(e.first);
    std::set<std::string> noroot = expect;
    noroot.erase("/");
    EXPECT_EQ(noroot, pyset);
    for (const auto& w : want) {
        ASSERT_TRUE(writefile(tmp.path("want.bin"), w.second));
        bytes sum;
        ASSERT_EQ(0, run("sha256sum " + q(tmp.path("want.bin")), &sum));
        EXPECT_EQ(text(sum).substr(0, 64), py[w.first]) << w.first;
    }
}

TEST_P(byname, xorrisoreadsitcleanly)
{
    // xorriso loads the edited tree without a complaint, read both with
    // Rock Ridge and by the ISO 9660 names alone, and finds every edit
    // where it belongs.
    apply();
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, out));
    for (const char* mode : {"any", "ecma119"}) {
        bytes log;
        const int rc = run(std::string("xorriso -abort_on NEVER -return_with SORRY 32 -read_fs ") + mode +
                               " -indev " + q(out) + " -find / -exec lsdl 2>&1",
                           &log);
        std::string t = text(log);
        EXPECT_EQ(0, rc) << t;
        EXPECT_EQ(std::string::npos, t.find("SORRY")) << t;
        EXPECT_EQ(std::string::npos, t.find("WARNING")) << t;
        EXPECT_EQ(std::string::npos, t.find("FAILURE")) << t;
        // With Rock Ridge the names are those the host used (the tree's
        // and the edits', in whatever case the lookups used).
        const bool names = GetParam().rr && std::string(mode) == "any";
        std::string low = t;
        for (char& c : low)
            c = char(tolower((unsigned char)c));
        for (const auto& w : want) {
            const std::string p = names ? named.at(w.first) : noversion(w.first);
            EXPECT_NE(std::string::npos, (names ? low : t).find("'" + p + "'")) << mode << " " << p << "\n" << t;
        }
        for (const std::string& g : gone) {
            const std::string p = names ? named.at(g) : noversion(g);
            EXPECT_EQ(std::string::npos, (names ? low : t).find("'" + p + "'")) << mode << " " << g;
        }
    }
}

// Sources without Rock Ridge, whose names 7z and bsdtar show as the
// identifiers are.
class bynamenorock : public byname {};

TEST_P(bynamenorock, sevenzipandbsdtar)
{
    // 7z and bsdtar list and extract the edited files without an error.
    if (!have("7z") || !have("bsdtar"))
        GTEST_SKIP() << "7z and bsdtar are needed";
    apply();
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, out));
    bytes err;
    EXPECT_EQ(0, run("bsdtar -tf " + q(out) + " >/dev/null 2>" + q(tmp.path("err")))) ;
    EXPECT_TRUE(readfile(tmp.path("err")).empty()) << text(readfile(tmp.path("err")));
    for (const auto& w : want) {
        // Both show names without the version.
        std::string p = noversion(w.first).substr(1);
        bytes got7, gottar;
        EXPECT_EQ(0, run("7z e -so " + q(out) + " " + q(p) + " 2>/dev/null", &got7)) << p;
        EXPECT_EQ(w.second, got7) << p;
        EXPECT_EQ(0, run("bsdtar -xOf " + q(out) + " " + q(p) + " 2>/dev/null", &gottar)) << p;
        EXPECT_EQ(w.second, gottar) << p;
    }
}

std::string kindname(const ::testing::TestParamInfo<kind>& i)
{
    std::string n = i.param.name;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
}

// Rock Ridge names: a source with long, mixed-case names edited by those
// names, an addition with non-ASCII name and the host's attributes; xorriso
// and pycdlib read the names, modes, owners and contents back.
class rrnames : public ::testing::TestWithParam<kind> {
protected:
    void SetUp() override
    {
        if (!tools())
            GTEST_SKIP() << "genisoimage, xorriso, isoinfo and python3-pycdlib are needed";
        usemalloc();
        ASSERT_TRUE(maketree(tmp.dir));
    }

    scratch tmp;
};

TEST_P(rrnames, longmixedcasenames)
{
    const std::string docs = tmp.dir + "/tree/docs";
    ASSERT_EQ(0, run("mkdir -p " + q(docs + "/Mixed Case Dir")));
    ASSERT_TRUE(writefile(docs + "/Release Notes, Version 2.txt", pattern(900, 40)));
    ASSERT_TRUE(writefile(docs + "/release notes, version 2.TXT.bak", pattern(5, 41)));
    const std::string iso = master(tmp.dir, GetParam());
    ASSERT_FALSE(iso.empty());
    dravik::filesrc in(iso);
    editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    editableimgex* ex = static_cast<editableimgex*>(img);
    EXPECT_EQ(1, ex->rockridge());
    editableimgex::exdir* d = ex->exroot()->lookupdir("docs");
    ASSERT_NE(nullptr, d);
    hosttest::memsrc notes(pattern(12345, 42)), added(pattern(333, 43));
    editableimgex::exfile* f = d->lookupfile("Release Notes, Version 2.txt");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(f, d->lookupfile("RELEASE NOTES, VERSION 2.TXT"));
    EXPECT_EQ(f, d->replacefile("release notes, version 2.txt", nullptr, &notes));
    editableimgex::exdir* mixed = d->lookupdir("mixed case dir");
    ASSERT_NE(nullptr, mixed);
    const dravik::exattrs mine = {0640, 1000, 1001};
    const std::string uname = "\xc3\x9c" "n\xc3\xaf" "code \xc3\xb1" "ame with a name longer than any ISO 9660 identifier.txt";
    ASSERT_NE(nullptr, mixed->addfilename(uname.c_str(), when, &added, &mine));
    EXPECT_EQ(nullptr, mixed->addfilename(uname.c_str(), when, &added, &mine));
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, out));
    img->release();

    bytes log;
    EXPECT_EQ(0, run("xorriso -abort_on NEVER -return_with SORRY 32 -indev " + q(out) +
                         " -find /docs -exec lsdl 2>&1",
                     &log));
    const std::string t = text(log);
    EXPECT_EQ(std::string::npos, t.find("SORRY")) << t;
    EXPECT_EQ(std::string::npos, t.find("WARNING")) << t;
    EXPECT_NE(std::string::npos, t.find("12345 ")) << t;
    EXPECT_NE(std::string::npos, t.find("'/docs/Release Notes, Version 2.txt'")) << t;
    EXPECT_NE(std::string::npos, t.find("'/docs/release notes, version 2.TXT.bak'")) << t;
    const size_t at = t.find("'/docs/Mixed Case Dir/" + uname + "'");
    ASSERT_NE(std::string::npos, at) << t;
    const std::string line = t.substr(t.rfind('\n', at) + 1, at - t.rfind('\n', at) - 1);
    EXPECT_EQ(0u, line.find("-rw-r-----")) << line;
    EXPECT_NE(std::string::npos, line.find(" 1000 ")) << line;
    EXPECT_NE(std::string::npos, line.find(" 1001 ")) << line;

    // pycdlib by Rock Ridge paths.
    const std::string script = "import pycdlib, io, sys\n"
                               "iso = pycdlib.PyCdlib()\n"
                               "iso.open(sys.argv[1])\n"
                               "b = io.BytesIO()\n"
                               "iso.get_file_from_iso_fp(b, rr_path=sys.argv[2])\n"
                               "sys.stdout.buffer.write(b.getvalue())\n"
                               "iso.close()\n";
    ASSERT_TRUE(writefile(tmp.path("get.py"), bytes(script.begin(), script.end())));
    bytes got;
    ASSERT_EQ(0, run(std::string(pycdlib) + " " + q(tmp.path("get.py")) + " " + q(out) + " " +
                         q("/docs/Release Notes, Version 2.txt"), &got));
    EXPECT_EQ(notes.data, got);
    got.clear();
    ASSERT_EQ(0, run(std::string(pycdlib) + " " + q(tmp.path("get.py")) + " " + q(out) + " " +
                         q("/docs/Mixed Case Dir/" + uname), &got));
    EXPECT_EQ(added.data, got);
}

TEST_P(rrnames, relocateddirectories)
{
    // A directory nine deep, which the mastering tool relocates under
    // rr_moved and leaves a placeholder for, is reached by its names where
    // the placeholder stands; an addition and a replacement in it show
    // there.
    const std::vector<std::string> path = {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "Deep Nine"};
    std::string dir = tmp.dir + "/tree", rel;
    for (const std::string& p : path)
        dir += "/" + p, rel += "/" + p;
    ASSERT_EQ(0, run("mkdir -p " + q(dir)));
    ASSERT_TRUE(writefile(dir + "/leaf.txt", pattern(10, 50)));
    const std::string iso = master(tmp.dir, GetParam());
    ASSERT_FALSE(iso.empty());
    dravik::filesrc in(iso);
    editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    editableimgex::exdir* d = static_cast<editableimgex*>(img)->exroot();
    for (const std::string& p : path)
        d = d ? d->lookupdir(p.c_str()) : nullptr;
    ASSERT_NE(nullptr, d);
    hosttest::memsrc leaf(pattern(4000, 51)), added(pattern(77, 52));
    ASSERT_NE(nullptr, d->replacefile("leaf.txt", nullptr, &leaf));
    ASSERT_NE(nullptr, d->addfilename("Added Here.txt", when, &added, nullptr));
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, out));
    img->release();
    bytes log;
    EXPECT_EQ(0, run("xorriso -abort_on NEVER -return_with SORRY 32 -indev " + q(out) +
                         " -find / -exec lsdl 2>&1", &log));
    const std::string t = text(log);
    EXPECT_EQ(std::string::npos, t.find("SORRY")) << t;
    EXPECT_EQ(std::string::npos, t.find("WARNING")) << t;
    const size_t at = t.find("'" + rel + "/leaf.txt'");
    ASSERT_NE(std::string::npos, at) << t;
    EXPECT_NE(std::string::npos, t.rfind(" 4000 ", at)) << t;
    EXPECT_NE(std::string::npos, t.find("'" + rel + "/Added Here.txt'")) << t;
}

const kind rrkinds[] = {
    {"genisoimage-rr", "genisoimage", "-R", true, false, false},
    {"xorriso-rr", "xorriso", "", true, false, false},
};
INSTANTIATE_TEST_SUITE_P(sources, rrnames, ::testing::ValuesIn(rrkinds), kindname);

const kind kinds[] = {
    {"genisoimage", "genisoimage", "", false, false, true},
    {"genisoimage-rr", "genisoimage", "-R", true, false, false},
    {"genisoimage-infotable", "genisoimage", "", false, true, true},
    {"xorriso-rr", "xorriso", "", true, false, false},
    {"xorriso-norock", "xorriso", "--norock", false, false, true},
    {"xorriso-rr-infotable", "xorriso", "", true, true, false},
};
INSTANTIATE_TEST_SUITE_P(sources, byname, ::testing::ValuesIn(kinds),
                         kindname);
const kind norock[] = {kinds[0], kinds[2], kinds[4]};
INSTANTIATE_TEST_SUITE_P(sources, bynamenorock, ::testing::ValuesIn(norock),
                         kindname);

} // namespace
