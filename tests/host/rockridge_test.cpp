// Rock Ridge kept in the extended mode, through the shared library: sources
// mastered by xorriso and genisoimage with long mixed-case names, names
// long enough for continuation areas, symbolic and hard links and
// directories deep enough to be relocated are served unedited and with
// additions, and xorriso, bsdtar, pycdlib and isoinfo -R must each list
// the edited image exactly as they list the source plus the additions.
#include "editableiso.h"
#include "hostutil.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using dravik::editableimg;
using dravik::editableimgex;
using namespace hosttest;

namespace {

void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
void EDITABLEISO_CALL hostfree(void* p) { free(p); }

const char* const when = "2026-12-22T12:00:00Z";
const std::string longname = "Long " + std::string(230, 'n') + ".TXT";
const std::string deepdir = "a/b/c/d/e/f/g/h/i/j";

// How one source is mastered: the tool's command and its Rock Ridge flags.
struct rrkind {
    const char* name;
    const char* command;
    bool countslinks; // directories' PX link counts follow their subdirectories
};

const rrkind kinds[] = {
    {"xorriso_relocated", "xorriso -as mkisofs -R --hardlinks -rr_reloc_dir rr_moved", false},
    {"xorriso_deep", "xorriso -as mkisofs -R", false},
    {"genisoimage_r", "genisoimage -R -r", true},
    {"genisoimage_R", "genisoimage -R", true},
};

void PrintTo(const rrkind& k, std::ostream* os)
{
    *os << k.name;
}

// The source tree: a boot loader, long and mixed-case names, a name of 230
// bytes, links, a hard link and a directory chain ten levels deep.
bool maketree(const std::string& t)
{
    if (run("mkdir -p " + q(t + "/isolinux") + " " + q(t + "/boot/grub") + " " +
            q(t + "/docs") + " " + q(t + "/" + deepdir)) != 0)
        return false;
    const char* isolinux = "/usr/lib/ISOLINUX/isolinux.bin";
    bool ok = access(isolinux, R_OK) == 0
                  ? run("cp " + q(isolinux) + " " + q(t + "/isolinux/")) == 0
                  : writefile(t + "/isolinux/isolinux.bin", pattern(38912, 9));
    ok = ok && writefile(t + "/isolinux/isolinux.cfg", pattern(60, 1));
    ok = ok && writefile(t + "/boot/grub/grub.cfg", pattern(90, 2));
    ok = ok && writefile(t + "/Mixed Case Name.txt", pattern(3000, 3));
    ok = ok && writefile(t + "/" + longname, pattern(10, 4));
    ok = ok && writefile(t + "/docs/linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb", pattern(7000, 5));
    ok = ok && writefile(t + "/" + deepdir + "/Deep File.txt", pattern(100, 6));
    ok = ok && run("ln -s 'Mixed Case Name.txt' " + q(t + "/link")) == 0;
    ok = ok && run("ln -s ../boot/grub " + q(t + "/docs/grub")) == 0;
    ok = ok && run("ln " + q(t + "/Mixed Case Name.txt") + " " + q(t + "/hard")) == 0;
    return ok;
}

// Runs cmd, stopped after 10 seconds (a reader lost in a broken image
// must fail, not hang); its standard output into *out and its error output
// into *err.
int runboth(const std::string& cmd, const std::string& errfile, std::string* out, std::string* err)
{
    bytes o;
    const int rc = run("(timeout 10 " + cmd + ") 2>" + q(errfile), &o);
    *out = text(o);
    *err = text(readfile(errfile));
    return rc;
}

std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

// The entries an edit changes as it must: the root directory (bsdtar lists
// its size and link count), /docs, whose link count follows the directory
// added to it, and the boot catalog, which names where the boot image is
// now.
bool changes(const std::string& path)
{
    return path == "/." || path == "/isolinux/boot.cat" || path == "/docs";
}

// One addition and how every reader must show it.
struct added {
    std::string path; // as Rock Ridge names it, from the root
    bool isdir;
    bytes contents;
    uint32_t perms = 0; // 0: the defaults, 0444 files and 0555 directories
};

// The mode of a as ls shows it ("drwxr-x---") and in octal ("40750").
std::string lsmode(const added& a)
{
    const uint32_t p = a.perms ? a.perms : a.isdir ? 0555 : 0444;
    std::string m(1, a.isdir ? 'd' : '-');
    for (int i = 8; i >= 0; --i)
        m += (p >> i) & 1 ? "xwr"[i % 3] : '-';
    return m;
}

std::string octmode(const added& a)
{
    const uint32_t p = a.perms ? a.perms : a.isdir ? 0555 : 0444;
    char b[16];
    snprintf(b, sizeof b, "%o", (a.isdir ? 040000u : 0100000u) | p);
    return b;
}

// A reader's view of an image: one line per entry, by path.
typedef std::map<std::string, std::string> view;

// What one reader says about an image: its view, or a complaint.
struct reading {
    view v;
    std::string problem; // empty when the reader was content
};

class rockridge : public ::testing::TestWithParam<rrkind> {
protected:
    void SetUp() override
    {
        for (const char* tool : {"xorriso", "genisoimage", "bsdtar", "isoinfo", "/usr/bin/python3"})
            if (!have(tool))
                GTEST_SKIP() << tool << " is needed";
        if (run("/usr/bin/python3 -c 'import pycdlib'") != 0)
            GTEST_SKIP() << "pycdlib is needed";
        setmemfuns(hostalloc, hostfree);
        ASSERT_TRUE(maketree(tmp.path("tree")));
        src = tmp.path("source.iso");
        ASSERT_EQ(0, run(std::string(GetParam().command) + " -quiet -o " + q(src) +
                         " -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot" +
                         " -boot-load-size 4 " + q(tmp.path("tree"))));
    }

    // xorriso -find / -exec lsdl: path to line; any SORRY, WARNING or
    // FAILURE is a problem.
    reading xorrisoview(const std::string& iso)
    {
        reading r;
        std::string out, err;
        runboth("xorriso -abort_on NEVER -indev " + q(iso) + " -find / -exec lsdl", tmp.path("err"),
                &out, &err);
        for (const std::string& l : lines(out + err)) {
            if (l.find("SORRY") != std::string::npos || l.find("WARNING") != std::string::npos ||
                l.find("FAILURE") != std::string::npos)
                r.problem += "xorriso: " + l + "\n";
            const size_t at = l.find(" '/");
            if (at != std::string::npos && !l.empty() && strchr("-dlbcpse", l[0]))
                r.v[l.substr(at + 2, l.find('\'', at + 3) - at - 2)] = l;
        }
        return r;
    }

    // bsdtar -tvf: exit 0 and nothing on its error output.
    reading bsdtarview(const std::string& iso)
    {
        reading r;
        std::string out, err;
        if (runboth("bsdtar -tvf " + q(iso), tmp.path("err"), &out, &err) != 0 || !err.empty())
            r.problem = "bsdtar: " + err;
        for (const std::string& l : lines(out)) {
            // The name follows the date, the ninth field.
            std::istringstream f(l);
            std::string w;
            for (int i = 0; i < 8 && f >> w;)
                ++i;
            std::string rest;
            std::getline(f, rest);
            rest.erase(0, rest.find_first_not_of(' '));
            // Of two hard links bsdtar shows the first it meets as the file
            // and the other as a link to it: which is first is no matter.
            const size_t hard = rest.find(" link to ");
            std::istringstream g(l);
            std::string mode, links;
            g >> mode >> links;
            if (hard != std::string::npos || (mode[0] == '-' && links != "1")) {
                rest = rest.substr(0, hard);
                r.v["/" + rest] = "hard links " + mode.substr(1) + " " + links;
                continue;
            }
            r.v["/" + rest] = l;
        }
        return r;
    }

    // pycdlib walking the tree by Rock Ridge paths (rrlist.py).
    reading pycdlibview(const std::string& iso)
    {
        reading r;
        std::string out, err;
        if (runboth("/usr/bin/python3 " + q(std::string(RRLIST)) + " " + q(iso), tmp.path("err"),
                    &out, &err) != 0)
            r.problem = "pycdlib: " + err;
        for (const std::string& l : lines(out)) {
            r.v[l.substr(0, l.find('\t'))] = l;
        }
        return r;
    }

    // isoinfo -R -l: directory and name to line, the extent left out (it
    // moves with the edit); "." and ".." are left out too, their link
    // counts checked on their own.
    reading isoinfoview(const std::string& iso)
    {
        reading r;
        std::string out, err;
        const int rc = runboth("isoinfo -R -l -i " + q(iso), tmp.path("err"), &out, &err);
        if (rc != 0 || !err.empty())
            r.problem = "isoinfo: exit " + std::to_string(rc) + " " + err;
        std::string cur;
        const std::string head = "Directory listing of ";
        for (const std::string& l : lines(out)) {
            if (l.compare(0, head.size(), head) == 0) {
                cur = l.substr(head.size());
                continue;
            }
            const size_t open = l.find('['), close = l.find(']');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::string name = l.substr(close + 1);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == "." || name == "..")
                continue;
            r.v[cur + name] = l.substr(0, open) + l.substr(close + 1);
        }
        return r;
    }

    // Every reader's complaints about edited, against the source as that
    // reader lists it plus exactly the additions; empty when all agree.
    std::string disagreements(const std::string& edited, const std::vector<added>& adds)
    {
        typedef reading (rockridge::*viewfn)(const std::string&);
        const struct {
            const char* name;
            viewfn fn;
        } readers[] = {{"xorriso", &rockridge::xorrisoview},
                       {"bsdtar", &rockridge::bsdtarview},
                       {"pycdlib", &rockridge::pycdlibview},
                       {"isoinfo", &rockridge::isoinfoview}};
        std::string problems;
        for (const auto& rd : readers) {
            const reading before = (this->*rd.fn)(src), after = (this->*rd.fn)(edited);
            if (!before.problem.empty())
                problems += std::string(rd.name) + " on the source: " + before.problem;
            problems += after.problem;
            std::set<std::string> expected;
            for (const added& a : adds)
                expected.insert(a.path);
            for (const auto& e : before.v) {
                const auto it = after.v.find(e.first);
                if (it == after.v.end())
                    problems += std::string(rd.name) + ": missing " + e.first + "\n";
                else if (it->second != e.second && !changes(e.first))
                    problems += std::string(rd.name) + ": " + e.second + " became " + it->second + "\n";
            }
            for (const auto& e : after.v)
                if (!before.v.count(e.first) && !expected.count(e.first))
                    problems += std::string(rd.name) + ": unexpected " + e.second + "\n";
            for (const added& a : adds) {
                const auto it = after.v.find(a.path);
                if (it == after.v.end()) {
                    problems += std::string(rd.name) + ": no " + a.path + "\n";
                    continue;
                }
                // The defaults: r--r--r-- files, r-xr-xr-x directories.
                const std::string& l = it->second;
                const std::string mode =
                    rd.fn == &rockridge::pycdlibview ? "\t" + octmode(a) + " " : lsmode(a);
                if (l.find(mode) == std::string::npos)
                    problems += std::string(rd.name) + ": mode of " + l + "\n";
                const std::string size = " " + std::to_string(a.contents.size()) + " ";
                if (!a.isdir && l.find(size) == std::string::npos)
                    problems += std::string(rd.name) + ": size of " + l + "\n";
            }
        }
        return problems;
    }

    // The link count isoinfo -R gives the directory dir ("/", "/docs/"),
    // from its "." record.
    int links(const std::string& iso, const std::string& dir)
    {
        bytes out;
        run("timeout 10 isoinfo -R -l -i " + q(iso), &out);
        std::string cur;
        const std::string head = "Directory listing of ";
        for (const std::string& l : lines(text(out))) {
            if (l.compare(0, head.size(), head) == 0)
                cur = l.substr(head.size());
            else if (cur == dir && l.size() > 3 && l.compare(l.size() - 3, 3, " . ") == 0)
                return atoi(l.c_str() + 10);
        }
        return -1;
    }

    // The contents of path as bsdtar extracts them.
    bytes contents(const std::string& iso, const std::string& path)
    {
        bytes out;
        run("bsdtar -xOf " + q(iso) + " " + q(path.substr(1)), &out);
        return out;
    }

    scratch tmp;
    std::string src;
};

// The additions every edited image gets: directories two levels deep, files
// in them, a file whose derived name needs a continuation area, and enough
// files at the root for the root directory to grow, so that every block
// after it (the continuation areas among them) moves.
std::vector<added> edit(editableimg* img, std::vector<memsrc>& readers)
{
    std::vector<added> adds;
    readers.reserve(64);
    auto file = [&](editableimg::dir* d, const std::string& dpath, const std::string& id, size_t n) {
        readers.emplace_back(pattern(n, uint32_t(readers.size() + 50)));
        if (!d->addfile(id.c_str(), when, &readers.back()))
            return false;
        adds.push_back({dpath + "/" + id.substr(0, id.find(';')), false, readers.back().data});
        return true;
    };
    editableimg::dir* nd = img->root()->adddir("NEWDIR", when);
    editableimg::dir* sub = nd ? nd->adddir("SUB", when) : nullptr;
    if (!sub)
        return {};
    adds.push_back({"/NEWDIR", true, {}});
    adds.push_back({"/NEWDIR/SUB", true, {}});
    bool ok = file(sub, "/NEWDIR/SUB", "DEEPER.TXT;1", 5000) && file(nd, "/NEWDIR", "FILE.TXT;1", 1);
    ok = ok && file(img->root(), "", "LONG_" + std::string(110, 'N') + ".TXT;1", 2049);
    for (int i = 0; ok && i < 30; ++i)
        ok = file(img->root(), "", "FILL" + std::to_string(10 + i) + "_" + std::string(30, 'F') + ".BIN;1",
                  size_t(100 + i));
    if (!ok)
        return {};

    // By name: a name of 240 bytes at the root (its NM in a continuation
    // area), a directory with the host's attributes in a source directory
    // and a file in it, a file seven levels down.
    editableimgex* ex = static_cast<editableimgex*>(img);
    auto named = [&](editableimgex::exdir* d, const std::string& dpath, const std::string& name,
                     size_t n) {
        readers.emplace_back(pattern(n, uint32_t(readers.size() + 50)));
        if (!d || !d->addfilename(name.c_str(), when, &readers.back(), nullptr))
            return false;
        adds.push_back({dpath + "/" + name, false, readers.back().data});
        return true;
    };
    const std::string big = "An Added Name Of 240 Bytes, " + std::string(212, 'b');
    editableimgex::exdir* docs = ex->exroot()->lookupdir("docs");
    const dravik::exattrs mine = {0750, 1000, 100};
    editableimgex::exdir* nsd = docs ? docs->adddirname("New Sub Dir", when, &mine) : nullptr;
    if (!nsd)
        return {};
    adds.push_back({"/docs/New Sub Dir", true, {}, 0750});
    editableimgex::exdir* g = ex->exroot();
    for (const char* c : {"a", "b", "c", "d", "e", "f", "g"})
        g = g ? g->lookupdir(c) : nullptr;
    ok = named(ex->exroot(), "", big, 3000) && named(nsd, "/docs/New Sub Dir", "ks.cfg", 77) &&
         named(g, "/a/b/c/d/e/f/g", "Added In G.txt", 5);
    return ok ? adds : std::vector<added>();
}

// The offset in image of the first entry with signature sig in the System
// Use field of the record at rec, or 0.
size_t suentry(const bytes& image, size_t rec, const char* sig)
{
    const unsigned lenfi = image[rec + 32];
    for (size_t p = rec + 33 + lenfi + (lenfi % 2 == 0); p + 4 <= rec + image[rec];) {
        if (image[p] == sig[0] && image[p + 1] == sig[1])
            return p;
        if (image[p + 2] < 4)
            break;
        p += image[p + 2];
    }
    return 0;
}

// The offset of the root directory's record whose NM name begins with
// prefix, or 0.
size_t rootrecord(const bytes& image, const std::string& prefix)
{
    const uint32_t root = le32(&image[16 * 2048 + 158]), len = le32(&image[16 * 2048 + 166]);
    for (size_t p = size_t(root) * 2048, end = p + len; p < end && p < image.size();) {
        const unsigned n = image[p];
        if (n == 0) {
            p = (p / 2048 + 1) * 2048;
            continue;
        }
        const size_t nm = suentry(image, p, "NM");
        if (nm && image[nm + 2] >= 5 + prefix.size() &&
            memcmp(&image[nm + 5], prefix.data(), prefix.size()) == 0)
            return p;
        p += n;
    }
    return 0;
}

// The continuation area that the CE entry at ce names, as bytes.
bytes area(const bytes& image, size_t ce)
{
    const size_t at = size_t(le32(&image[ce + 4])) * 2048 + le32(&image[ce + 12]);
    return bytes(image.begin() + std::ptrdiff_t(at),
                 image.begin() + std::ptrdiff_t(at + le32(&image[ce + 20])));
}

TEST_P(rockridge, servedunedited)
{
    // Kept as recorded, an unedited source is served byte for byte, in its
    // volume space.
    filesrc f(src);
    editableimg* img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(1, static_cast<editableimgex*>(img)->rockridge());
    bytes s = readfile(src);
    const bytes out = served(img);
    ASSERT_LE(out.size(), s.size());
    s.resize(out.size());
    EXPECT_TRUE(s == out);
    img->release();
}

// A file replaced by name with a date has it in its Rock Ridge TF times
// as in its ISO 9660 record: bsdtar extracts it with that modification
// time and xorriso lists it; a replacement without a date keeps both.
TEST_P(rockridge, replacedtimes)
{
    const char* const date = "2021-06-15T08:30:00Z";
    const long epoch = 1623745800; // that date
    for (const bool dated : {true, false}) {
        SCOPED_TRACE(dated ? "dated" : "undated");
        filesrc f(src);
        editableimg* img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
        ASSERT_NE(nullptr, img);
        memsrc fresh(pattern(5000, 8));
        ASSERT_NE(nullptr, static_cast<editableimgex*>(img)->exroot()->replacefile(
                               "Mixed Case Name.txt", dated ? date : nullptr, &fresh));
        const std::string edited = tmp.path("replaced.iso"), out = tmp.path("x");
        ASSERT_TRUE(serve(img, edited));
        img->release();
        ASSERT_EQ(0, run("rm -rf " + q(out) + " && mkdir " + q(out) + " && bsdtar -xf " +
                         q(edited) + " -C " + q(out) + " 'Mixed Case Name.txt' 'hard'"));
        bytes got;
        ASSERT_EQ(0, run("stat -c %Y " + q(out + "/Mixed Case Name.txt") + " " + q(out + "/hard"),
                         &got));
        const std::vector<std::string> times = lines(text(got));
        ASSERT_EQ(2u, times.size());
        // The hard link is another record of the source file: its times stay.
        EXPECT_EQ(dated, std::stol(times[0]) == epoch) << times[0];
        EXPECT_NE(epoch, std::stol(times[1]));
        EXPECT_EQ(times[0] == times[1], !dated);
        bytes ls;
        ASSERT_EQ(0, run("xorriso -indev " + q(edited) + " -lsdl '/Mixed Case Name.txt' 2>/dev/null",
                         &ls));
        EXPECT_EQ(dated, text(ls).find("Jun 15  2021") != std::string::npos) << text(ls);
    }
}

// The offset in the continuation area a of its first entry with signature
// sig, or a.size().
size_t areaentry(const bytes& a, const char* sig)
{
    for (size_t p = 0; p + 4 <= a.size() && a[p + 2] >= 4; p += a[p + 2])
        if (a[p] == sig[0] && a[p + 1] == sig[1])
            return p;
    return a.size();
}

// The modification time bsdtar extracts the file at name (from the root)
// of iso with, into the directory out; -1 when it cannot.
long extractedtime(const std::string& iso, const std::string& name, const std::string& out)
{
    bytes got;
    if (run("rm -rf " + q(out) + " && mkdir " + q(out) + " && bsdtar -xf " + q(iso) + " -C " +
            q(out) + " " + q(name)) != 0 ||
        run("stat -c %Y " + q(out + "/" + name), &got) != 0)
        return -1;
    return std::stol(text(got));
}

// The listing xorriso gives of the long name (from the root) of iso, as
// -lsdl writes it; empty when it cannot.
std::string xorrisolisting(const std::string& iso)
{
    bytes ls;
    if (run("xorriso -indev " + q(iso) + " -lsdl " + q("/" + longname) + " 2>/dev/null", &ls) != 0)
        return std::string();
    return text(ls);
}

// The image iso with the long name replaced by 5 000 bytes with date (the
// extended mode), as served; empty when it cannot be made.
bytes replacedlong(const std::string& iso, const char* date)
{
    filesrc f(iso);
    editableimg* img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    if (!img)
        return bytes();
    memsrc fresh(pattern(5000, 8));
    const bool ok =
        static_cast<editableimgex*>(img)->exroot()->replacefile(longname.c_str(), date, &fresh) != nullptr;
    const bytes out = ok ? served(img) : bytes();
    img->release();
    return out;
}

// The long name's TF lies in its continuation area: replaced with a date,
// the record is served with a redated copy of that area, bsdtar extracts
// the file with the date and xorriso lists it; the root's own area, and
// every other entry as xorriso lists it, are as in the source.
TEST_P(rockridge, replacedtimesincontinuation)
{
    const char* const date = "2021-06-15T08:30:00Z";
    const long epoch = 1623745800; // that date
    const bytes before = readfile(src);
    const size_t rb = rootrecord(before, "Long "), cb = rb ? suentry(before, rb, "CE") : 0;
    ASSERT_TRUE(cb);
    // xorriso records the TF in the record itself (replacedtimes has it);
    // genisoimage puts it after the long NM, in the area.
    if (std::string(GetParam().name).compare(0, 7, "xorriso") == 0 && suentry(before, rb, "TF"))
        GTEST_SKIP() << "the TF is in the record";
    ASSERT_EQ(0u, suentry(before, rb, "TF")) << "the source's TF is in the record";
    ASSERT_NE(area(before, cb).size(), areaentry(area(before, cb), "TF"));
    const bytes after = replacedlong(src, date);
    ASSERT_FALSE(after.empty());
    filesrc f(src);
    memsrc fresh(pattern(5000, 8));
    editableimg* img = nullptr;
    const std::string edited = tmp.path("replaced.iso"), out = tmp.path("x");
    ASSERT_TRUE(writefile(edited, after));
    EXPECT_EQ(epoch, extractedtime(edited, longname, out));
    const std::string ls = xorrisolisting(edited);
    EXPECT_NE(std::string::npos, ls.find("Jun 15  2021")) << ls;
    const size_t ra = rootrecord(after, "Long "), ca = ra ? suentry(after, ra, "CE") : 0;
    ASSERT_TRUE(ca);
    const bytes a = area(after, ca), b = area(before, cb);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_FALSE(a == b);
    const size_t tf = areaentry(a, "TF");
    ASSERT_EQ(areaentry(b, "TF"), tf);
    // Only the stamps of the TF differ.
    for (size_t i = 0; i < a.size(); ++i)
        if (i < tf + 5 || i >= tf + a[tf + 2]) {
            EXPECT_EQ(b[i], a[i]) << i;
        }
    const size_t rootdot = size_t(le32(&after[16 * 2048 + 158])) * 2048;
    const size_t db = suentry(before, size_t(le32(&before[16 * 2048 + 158])) * 2048, "CE"),
                 da = suentry(after, rootdot, "CE");
    EXPECT_EQ(db != 0, da != 0);
    if (db && da) {
        EXPECT_TRUE(area(before, db) == area(after, da));
    }
    const reading x = xorrisoview(src), y = xorrisoview(edited);
    EXPECT_EQ("", y.problem);
    for (const auto& e : x.v)
        if (!changes(e.first) && e.first != "/" + longname) {
            EXPECT_EQ(e.second, y.v.count(e.first) ? y.v.at(e.first) : "") << e.first;
        }
    // Replaced again, the copy made for the first replacement is the one
    // redated (into a copy of its own).
    img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    for (const char* d : {date, "2022-03-04T05:06:07Z"})
        ASSERT_NE(nullptr,
                  static_cast<editableimgex*>(img)->exroot()->replacefile(longname.c_str(), d, &fresh));
    ASSERT_TRUE(serve(img, edited));
    img->release();
    EXPECT_EQ(1646370367L, extractedtime(edited, longname, out)); // 2022-03-04T05:06:07Z
    // A long name added by name (its NM ends in the area made for it, its
    // TF is in the record), then replaced with a date, shows that date.
    const std::string added = "Added " + std::string(220, 'a') + ".txt";
    img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    editableimgex::exdir* const root = static_cast<editableimgex*>(img)->exroot();
    ASSERT_NE(nullptr, root->addfilename(added.c_str(), when, &fresh, nullptr));
    ASSERT_NE(nullptr, root->replacefile(added.c_str(), date, &fresh));
    ASSERT_TRUE(serve(img, edited));
    img->release();
    EXPECT_EQ(epoch, extractedtime(edited, added, out));
}

// A both-endian 32-bit number at p.
void both32at(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i)), p[7 - i] = uint8_t(v >> (8 * i));
}

// The long name's TF moved on into a second continuation area (the first
// ends with a CE naming it), both in the block of the recorded one:
// replaced with a date, the file shows the date to bsdtar and xorriso, as
// when the TF is in the first area.
TEST_P(rockridge, replacedtimesinasecondcontinuation)
{
    bytes img0 = readfile(src);
    const size_t rb = rootrecord(img0, "Long "), cb = rb ? suentry(img0, rb, "CE") : 0;
    ASSERT_TRUE(cb);
    const bytes a = area(img0, cb);
    const size_t tf = areaentry(a, "TF");
    if (tf == a.size())
        GTEST_SKIP() << "the TF is in the record";
    // Both areas in the free end of the first one's block, which readers
    // find before the file's contents (as libarchive requires).
    const uint32_t blk = le32(&img0[cb + 4]);
    const size_t base = size_t(blk) * 2048;
    size_t used = 2048;
    while (used > 0 && img0[base + used - 1] == 0)
        --used;
    const size_t p1 = (used + 1) & ~size_t(1), p2 = p1 + a.size() + 2;
    ASSERT_LE(p2 + a[tf + 2], 2048u) << "no room for the chain";
    // The first area without the TF, then a CE naming the second, which
    // holds the TF.
    bytes first(a.begin(), a.begin() + std::ptrdiff_t(tf));
    first.insert(first.end(), a.begin() + std::ptrdiff_t(tf + a[tf + 2]), a.end());
    bytes ce(28, 0);
    ce[0] = 'C', ce[1] = 'E', ce[2] = 28, ce[3] = 1;
    both32at(&ce[4], blk);
    both32at(&ce[12], uint32_t(p2));
    both32at(&ce[20], a[tf + 2]);
    first.insert(first.end(), ce.begin(), ce.end());
    std::copy(first.begin(), first.end(), img0.begin() + std::ptrdiff_t(base + p1));
    std::copy(a.begin() + std::ptrdiff_t(tf), a.begin() + std::ptrdiff_t(tf + a[tf + 2]),
              img0.begin() + std::ptrdiff_t(base + p2));
    both32at(&img0[cb + 12], uint32_t(p1));
    both32at(&img0[cb + 20], uint32_t(first.size()));
    const std::string chained = tmp.path("chained.iso"), edited = tmp.path("redated.iso"),
                      out = tmp.path("x");
    ASSERT_TRUE(writefile(chained, img0));
    const long stale = extractedtime(chained, longname, out);
    ASSERT_GT(stale, 0) << "bsdtar reads the crafted chain";

    const char* const date = "2021-06-15T08:30:00Z";
    const long epoch = 1623745800; // that date
    ASSERT_NE(stale, epoch);
    const bytes after = replacedlong(chained, date);
    ASSERT_FALSE(after.empty());
    ASSERT_TRUE(writefile(edited, after));
    EXPECT_EQ(epoch, extractedtime(edited, longname, out));
    const std::string ls = xorrisolisting(edited);
    EXPECT_NE(std::string::npos, ls.find("Jun 15  2021")) << ls;
    EXPECT_NE(std::string::npos, ls.find(longname)) << ls;
    EXPECT_EQ("", xorrisoview(edited).problem);
    EXPECT_EQ("", isoinfoview(edited).problem);
}

TEST_P(rockridge, readersagreeafteradditions)
{
    filesrc f(src);
    editableimg* img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    std::vector<memsrc> readers;
    const std::vector<added> adds = edit(img, readers);
    ASSERT_FALSE(adds.empty());
    const std::string edited = tmp.path("edited.iso");
    ASSERT_TRUE(serve(img, edited));
    img->release();

    EXPECT_EQ("", disagreements(edited, adds));
    // The link counts of the root and of /docs follow the directories
    // added to them, where the mastering tool counted links.
    for (const char* dir : {"/", "/docs/"}) {
        const int n = links(src, dir);
        ASSERT_GE(n, 1) << dir;
        EXPECT_EQ(GetParam().countslinks ? n + 1 : n, links(edited, dir)) << dir;
    }
    for (const added& a : adds)
        EXPECT_TRUE(a.isdir || contents(edited, a.path) == a.contents) << a.path;
    // The source's own files, the one behind a continuation area and the
    // relocated one among them, still read as they were.
    for (const std::string& p : {"/" + longname, "/" + deepdir + "/Deep File.txt",
                                std::string("/docs/linux-image-6.1.0-13-amd64_6.1.55-1_amd64.deb")})
        EXPECT_TRUE(contents(edited, p) == contents(src, p) && !contents(src, p).empty()) << p;

    // pycdlib finds the same entries by their Rock Ridge paths one by one.
    const std::vector<std::string> looked = {"/" + longname, "/" + deepdir + "/Deep File.txt",
                                             "/link", "/docs/grub", adds.back().path,
                                             adds[adds.size() - 3].path};
    std::string cmd = "/usr/bin/python3 " + q(std::string(RRLIST)) + " " + q(edited);
    for (const std::string& p : looked)
        cmd += " " + q(p);
    std::string out, err;
    ASSERT_EQ(0, runboth(cmd, tmp.path("err"), &out, &err)) << err;
    const reading walked = pycdlibview(edited);
    std::set<std::string> want;
    for (const std::string& p : looked) {
        ASSERT_TRUE(walked.v.count(p)) << p;
        want.insert(walked.v.at(p));
    }
    const std::vector<std::string> found = lines(out);
    EXPECT_EQ(want, std::set<std::string>(found.begin(), found.end()));

    // The continuation area of the long name moved with the blocks after
    // the root, and its CE, both halves, follows it.
    const bytes before = readfile(src), after = readfile(edited);
    const size_t rb = rootrecord(before, "Long "), ra = rootrecord(after, "Long ");
    ASSERT_TRUE(rb && ra);
    const size_t cb = suentry(before, rb, "CE"), ca = suentry(after, ra, "CE");
    ASSERT_TRUE(cb && ca);
    EXPECT_NE(le32(&before[cb + 4]), le32(&after[ca + 4]));
    EXPECT_EQ(le32(&after[ca + 4]), be32(&after[ca + 8]));
    EXPECT_TRUE(area(before, cb) == area(after, ca));
}

// A file whose record has a continuation area the library made, removed:
// the areas after it close up behind the directory's records, so that a
// reader that walks the image in one pass (bsdtar) still reaches each
// area that is named, and every reader lists the rest of the additions.
TEST_P(rockridge, removedcontinuation)
{
    filesrc f(src);
    editableimg* img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    std::vector<memsrc> readers;
    std::vector<added> adds = edit(img, readers);
    ASSERT_FALSE(adds.empty());
    // The first added area is the long identifier's; the 240-byte name's
    // follows it.
    const std::string gone = "LONG_" + std::string(110, 'N') + ".TXT";
    ASSERT_EQ(1, static_cast<editableimgex*>(img)->exroot()->removefile(gone.c_str()));
    const std::string edited = tmp.path("removed.iso");
    ASSERT_TRUE(serve(img, edited));
    img->release();
    for (size_t i = 0; i < adds.size(); ++i)
        if (adds[i].path == "/" + gone)
            adds.erase(adds.begin() + std::ptrdiff_t(i));
    EXPECT_EQ("", disagreements(edited, adds));
    for (const added& a : adds)
        EXPECT_TRUE(a.isdir || contents(edited, a.path) == a.contents) << a.path;
    // 7-Zip lists the image without a complaint.
    if (have("7z")) {
        bytes out;
        EXPECT_EQ(0, run("timeout 10 7z l " + q(edited) + " 2>&1", &out));
        EXPECT_EQ(std::string::npos, text(out).find("ERROR")) << text(out);
    }
}

TEST_P(rockridge, stalecontinuationiscaught)
{
    // The control: the same edit with the long name's CE left pointing
    // where the area was in the source makes the readers disagree.
    filesrc f(src);
    editableimg* img = create_editableiso(&f, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    std::vector<memsrc> readers;
    const std::vector<added> adds = edit(img, readers);
    ASSERT_FALSE(adds.empty());
    bytes after = served(img);
    img->release();
    const bytes before = readfile(src);
    const size_t ca = suentry(after, rootrecord(after, "Long "), "CE");
    const size_t cb = suentry(before, rootrecord(before, "Long "), "CE");
    ASSERT_TRUE(ca && cb);
    memcpy(&after[ca + 4], &before[cb + 4], 8);
    const std::string stale = tmp.path("stale.iso");
    ASSERT_TRUE(writefile(stale, after));
    const std::string found = disagreements(stale, adds);
    EXPECT_NE("", found);
    if (getenv("ROCKRIDGE_VERBOSE"))
        printf("%s", found.c_str());
}

INSTANTIATE_TEST_SUITE_P(sources, rockridge, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<rrkind>& i) { return std::string(i.param.name); });

} // namespace
