// The inspection interface through the public header and the shared
// library: asking for it, what its objects are, and that the image serves
// what it serves without it.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string.h>
#include <sstream>
#include <string>
#include <vector>

using dravik::datasrc;
using dravik::editableimg;
using dravik::editableimgix;
using namespace hosttest;
using dravik::ixfacts;

namespace {

// A memsrc that also hears why an open was refused.
class memsrcx final : public dravik::datasrcx {
public:
    explicit memsrcx(bytes d) : m(std::move(d)) {}
    int64_t size() override { return m.size(); }
    bool read(uint64_t off, void* buf, uint32_t len) override { return !fail && m.read(off, buf, len); }
    void refused(int32_t c, const char* t) override
    {
        ++calls;
        code = c;
        text = t;
    }

    memsrc m;
    bool fail = false; // every read fails
    int calls = 0;
    int32_t code = -1;
    std::string text;
};

const kind rock = {"xorriso-rr", "xorriso", "-J", true, false, false};

class inspect : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("xorriso"))
            GTEST_SKIP() << "xorriso is needed";
        usemalloc();
        img = sourceimage(rock);
        ASSERT_FALSE(img.empty());
    }

    bytes img;
};

const uint32_t X = EDITABLEISO_EXTENDED, I = EDITABLEISO_INSPECT, S = EDITABLEISO_SHARED,
               I2 = EDITABLEISO_INSPECT2;

TEST_F(inspect, flag)
{
    // The flag goes with the extended mode, with or without sharing, and
    // the second level's with it; an image opened with them serves what one
    // opened without them serves, and the extents answer at the second
    // level only.
    struct {
        uint32_t arg;
        bool opens;
    } const cases[] = {
        {2048 | I, false},
        {2048 | I | S, false},
        {2048 | I | X, true},
        {2048 | I | X | S, true},
        {4096 | I | X, false}, // the source's sector size is 2048
        {2048 | I | X | 0x08000000u, false},
        {2048 | I2, false},
        {2048 | X | I2, false},
        {2048 | X | S | I2, false},
        {2048 | X | I | I2, true},
        {2048 | X | I | S | I2, true},
        {2048 | X | I | I2 | 0x08000000u, false},
    };
    memsrc plain(img);
    editableimg* base = create_editableiso(&plain, 2048 | X);
    ASSERT_NE(nullptr, base);
    const bytes want = served(base);
    base->release();
    for (const auto& c : cases) {
        memsrcx src(img);
        editableimg* i = create_editableiso(&src, c.arg);
        EXPECT_EQ(c.opens, i != nullptr) << std::hex << c.arg;
        if (!i)
            continue;
        editableimgix* ix = static_cast<editableimgix*>(i);
        EXPECT_EQ(static_cast<editableimg::dir*>(ix->ixroot()), i->root()) << std::hex << c.arg;
        EXPECT_EQ(ix->ixroot(), ix->exroot());
        EXPECT_EQ(want, served(i)) << std::hex << c.arg;
        EXPECT_EQ(0, src.calls);
        EXPECT_EQ((c.arg & I2) ? 1u : 0u, static_cast<dravik::editableimgix2*>(i)->extentcount(ix->ixroot(), 0));
        if (!(c.arg & I2)) {
            EXPECT_EQ(dravik::ix_mode, ix->reason(nullptr)) << std::hex << c.arg;
        }
        // openfurther goes with the shared mode only.
        editableimgix* further = static_cast<editableimgix*>(ix->openfurther());
        EXPECT_EQ((c.arg & S) != 0, further != nullptr) << std::hex << c.arg;
        if (further) {
            EXPECT_NE(nullptr, further->ixroot());
            further->release();
        }
        i->release();
    }
}

// The tree as the library lists it, in ixlist.py's lines: every entry by
// the names people see (identifiers shown as ixlist.py shows them), sorted.
// Without Rock Ridge pycdlib sees identifiers: an entry added by name is
// then shown by its identifier (its name is checked on its own).
std::string plainof(const std::string& id)
{
    std::string n = id.substr(0, id.find(';'));
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    return n;
}

void listdir(editableimgix::ixdir* d, const std::string& at, bool rr, std::vector<std::string>* out)
{
    const uint32_t n = d->count();
    for (uint32_t i = 0; i < n; ++i) {
        dravik::ixentry e;
        ASSERT_EQ(1, d->entry(i, &e)) << at << " " << i;
        const char k = e.kind == dravik::ix_directory ? 'd' : e.kind == dravik::ix_symlink ? 'l' : 'f';
        std::ostringstream line;
        const std::string path = at + "/" + (rr ? std::string(e.name) : plainof(e.id));
        line << path << '\t' << k << '\t' << e.id << '\t' << (k == 'd' ? 0 : e.length) << '\t'
             << e.date << '\t';
        if (e.hasattrs)
            line << std::oct << e.mode << std::dec << ' ' << e.uid << ' ' << e.gid;
        else
            line << '-';
        line << '\t' << e.target;
        out->push_back(line.str());
        editableimgix::ixdir* sub = d->entrydir(i);
        EXPECT_EQ(k == 'd', sub != nullptr) << path;
        if (sub)
            listdir(sub, path, rr, out);
    }
    EXPECT_EQ(0, d->entry(n, nullptr));
    dravik::ixentry none;
    EXPECT_EQ(0, d->entry(n, &none));
    EXPECT_EQ(nullptr, d->entrydir(n));
}

std::string listing(editableimgix* img)
{
    std::vector<std::string> lines;
    listdir(img->ixroot(), "", img->rockridge() != 0, &lines);
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// What ixlist.py (pycdlib) lists of the image img serves now.
std::string pycdlist(editableimg* img, const std::string& dir)
{
    const std::string iso = dir + "/served.iso";
    if (!serve(img, iso))
        return "cannot write " + iso;
    bytes out;
    if (run("/usr/bin/python3 " + q(std::string(IXLIST)) + " " + q(iso), &out) != 0)
        return "ixlist.py failed: " + text(out);
    return text(out);
}

// A tree with what listing shows: modes, owners, symbolic links (relative
// and absolute), nesting, a file of several blocks.
bool linktree(const std::string& dir)
{
    const std::string t = dir + "/tree";
    return run("mkdir -p " + q(t + "/d1/d2") + " && echo hi > " + q(t + "/a.txt") + " && echo x > " +
               q(t + "/d1/b.cfg") + " && chmod 640 " + q(t + "/d1/b.cfg") + " && ln -s ../a.txt " +
               q(t + "/d1/link") + " && ln -s /usr/bin " + q(t + "/abs") + " && head -c 5000 /dev/zero > " +
               q(t + "/d1/d2/blob.bin") + " && head -c 2048 /dev/zero > " + q(t + "/boot.img")) == 0;
}

TEST_F(inspect, listing)
{
    // Every entry of real images, of an edited one and of a further image
    // sharing a tree, as pycdlib reads the image served: names, kinds,
    // identifiers, lengths, dates, PX and SL.
    if (run("/usr/bin/python3 -c 'import pycdlib'") != 0 || !have("genisoimage"))
        GTEST_SKIP() << "pycdlib and genisoimage are needed";
    scratch tmp;
    ASSERT_TRUE(linktree(tmp.dir));
    const char* const masters[] = {
        "genisoimage -quiet -R -J", "genisoimage -quiet", "genisoimage -quiet -J",
        "xorriso -as mkisofs -quiet -R -J", "xorriso -as mkisofs -quiet -r",
    };
    for (const char* m : masters) {
        const std::string iso = tmp.path("src.iso");
        ASSERT_EQ(0, run(std::string(m) + " -o " + q(iso) + " -b boot.img -c boot.cat -no-emul-boot " +
                         q(tmp.path("tree")) + " 2>/dev/null"))
            << m;
        for (uint32_t mode : {X | I, X | I | S}) {
            memsrcx src(readfile(iso));
            editableimg* i = create_editableiso(&src, 2048 | mode);
            ASSERT_NE(nullptr, i) << m;
            editableimgix* ix = static_cast<editableimgix*>(i);
            if (mode & S) {
                // A further image, edited, against the first one unedited.
                editableimgix* f = static_cast<editableimgix*>(ix->openfurther());
                ASSERT_NE(nullptr, f);
                EXPECT_EQ(pycdlist(i, tmp.dir), listing(ix)) << m;
                memsrc add(pattern(3000, 7));
                ASSERT_NE(nullptr, f->exroot()->adddirname("new dir", "2026-12-22T12:00:00+01:00", nullptr));
                dravik::editableimgex::exdir* d1 = f->exroot()->lookupdir("d1");
                if (!d1)
                    d1 = f->exroot()->lookupdir("D1");
                ASSERT_NE(nullptr, d1);
                ASSERT_NE(nullptr, d1->addfilename("added.bin", "2026-12-22T12:00:00Z", &add, nullptr));
                EXPECT_EQ(f->rockridge(), static_cast<editableimgix::ixdir*>(d1)->addsymlinkname(
                                              "added.lnk", "2026-12-22T12:00:00Z", "../a.txt", nullptr))
                    << m;
                EXPECT_EQ(pycdlist(f, tmp.dir), listing(f)) << m << " further";
                // The name given is the name shown, with or without Rock Ridge.
                bool named = false;
                dravik::ixentry e;
                editableimgix::ixdir* x1 = static_cast<editableimgix::ixdir*>(d1);
                for (uint32_t k = 0; k < x1->count(); ++k)
                    named = named || (x1->entry(k, &e) && std::string(e.name) == "added.bin" &&
                                      std::string(e.id) == "ADDED.BIN;1");
                EXPECT_TRUE(named) << m;
                EXPECT_EQ(pycdlist(i, tmp.dir), listing(ix)) << m << " first after the further";
                f->release();
            } else {
                EXPECT_EQ(pycdlist(i, tmp.dir), listing(ix)) << m;
                memsrc add(pattern(3000, 7));
                ASSERT_NE(nullptr, ix->exroot()->addfilename("zzz.bin", "2026-12-22T12:00:00Z", &add, nullptr));
                ASSERT_NE(nullptr, ix->exroot()->adddirname("aaa", "2026-12-22T12:00:00Z", nullptr));
                EXPECT_EQ(1, ix->exroot()->removefile(ix->rockridge() ? "a.txt" : "A.TXT"));
                // Symbolic links (Rock Ridge only): relative, absolute, one
                // whose SL entries go on in a continuation area, with attrs.
                const dravik::exattrs own = {0700, 12, 34};
                const std::string far = "/" + std::string(300, 'p') + "/../" + std::string(290, 'q');
                const struct {
                    const char* name;
                    std::string target;
                    const dravik::exattrs* attrs;
                } links[] = {{"rel.lnk", "d1/b.cfg", nullptr}, {"abs.lnk", "/usr/bin", &own},
                             {"far.lnk", far, nullptr}, {"dangling", "./nowhere/..", nullptr}};
                for (const auto& l : links)
                    EXPECT_EQ(ix->rockridge(), ix->ixroot()->addsymlinkname(l.name, "2026-12-22T12:00:00Z",
                                                                            l.target.c_str(), l.attrs))
                        << m << " " << l.name;
                EXPECT_EQ(pycdlist(i, tmp.dir), listing(ix)) << m << " edited";
            }
            i->release();
        }
    }
}

// One El Torito entry as xorriso -report_el_torito plain reports it.
struct reported {
    std::string platform, bootable, emulation, path;
    unsigned loadsize = 0, lba = 0;
    bool infotable = false;
};

// xorriso's report of the catalog of the image img serves now; *catalog
// set to the catalog's block.
std::vector<reported> xorrisoboot(editableimg* img, const std::string& dir, unsigned* catalog)
{
    std::vector<reported> out;
    const std::string iso = dir + "/served.iso";
    bytes b;
    if (!serve(img, iso) || run("xorriso -indev " + q(iso) + " -report_el_torito plain 2>/dev/null", &b) != 0)
        return out;
    std::istringstream in(text(b));
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line.substr(line.find(':') + 1));
        unsigned n = 0;
        if (line.rfind("El Torito catalog  :", 0) == 0)
            w >> *catalog;
        else if (line.rfind("El Torito boot img :", 0) == 0) {
            reported r;
            std::string seg, hdpt;
            w >> n >> r.platform >> r.bootable >> r.emulation >> seg >> hdpt >> r.loadsize >> r.lba;
            out.push_back(r);
        } else if (line.rfind("El Torito img path :", 0) == 0 && (w >> n) && n >= 1 && n <= out.size())
            w >> out[n - 1].path;
        else if (line.rfind("El Torito img opts :", 0) == 0 && (w >> n) && n >= 1 && n <= out.size())
            out[n - 1].infotable = line.find("boot-info-table") != std::string::npos;
    }
    return out;
}

TEST_F(inspect, facts)
{
    // Boot entries against xorriso's report of the image served, unedited
    // and after an edit that moves the boot images; the tree's traits and
    // the system area against how each image was mastered.
    if (access("/usr/lib/ISOLINUX/isohdpfx.bin", R_OK) != 0)
        GTEST_SKIP() << "isolinux's isohdpfx.bin is needed";
    scratch tmp;
    ASSERT_TRUE(linktree(tmp.dir));
    ASSERT_EQ(0, run("head -c 40960 /dev/zero > " + q(tmp.path("efi.img"))));
    const std::string boot = " -b boot.img -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table"
                             " -eltorito-alt-boot -e d1/d2/blob.bin -no-emul-boot ";
    struct {
        const char* flags;
        uint32_t want;    // IX_* flags
        uint32_t sakinds; // IX_SA_* bits
    } const cases[] = {
        {"-J -R", IX_JOLIET | IX_ROCKRIDGE, 0},
        {"", IX_ROCKRIDGE, 0}, // xorriso records Rock Ridge unasked
        {"-R -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin", IX_ROCKRIDGE | IX_SYSMAINTAINED, IX_SA_MBR},
        {"-R -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -isohybrid-gpt-basdat",
         IX_ROCKRIDGE | IX_SYSMAINTAINED, IX_SA_MBR | IX_SA_GPT},
        // -partition_offset writes an MBR whose partition begins at the offset.
        {"-J -R -partition_offset 16", IX_JOLIET | IX_ROCKRIDGE | IX_PARTITION | IX_SYSMAINTAINED, IX_SA_MBR},
    };
    for (const auto& c : cases) {
        const std::string iso = tmp.path("src.iso");
        ASSERT_EQ(0, run("xorriso -as mkisofs -quiet -V 'FACTS VOL' " + std::string(c.flags) + boot +
                         " -o " + q(iso) + " " + q(tmp.path("tree")) + " 2>/dev/null"))
            << c.flags;
        for (uint32_t mode : {X | I, X | I | S}) {
            memsrcx src(readfile(iso));
            editableimg* i = create_editableiso(&src, 2048 | mode);
            ASSERT_NE(nullptr, i) << c.flags << " " << src.text;
            editableimgix* ix = static_cast<editableimgix*>(i);
            memsrc big(pattern(300000, 9));
            for (int edited = 0; edited < 2; ++edited) {
                if (edited) {
                    ASSERT_NE(nullptr, ix->exroot()->addfilename("aaa.bin", "2026-12-22T12:00:00Z", &big,
                                                                 nullptr));
                }
                dravik::ixfacts f;
                ASSERT_EQ(1, ix->facts(&f)) << c.flags;
                EXPECT_STREQ("FACTS VOL", f.volid) << c.flags;
                EXPECT_EQ(c.want, f.flags) << c.flags << std::hex << " " << f.flags;
                EXPECT_EQ(c.sakinds, f.sakinds) << c.flags;
                EXPECT_STREQ("", f.sysarea) << c.flags;
                EXPECT_EQ(i->lbcnt(), f.lbcnt);
                unsigned catalog = 0;
                const std::vector<reported> want = xorrisoboot(i, tmp.dir, &catalog);
                ASSERT_EQ(want.size(), f.bootcount) << c.flags;
                EXPECT_EQ(catalog, f.catalog) << c.flags;
                for (uint32_t k = 0; k < f.bootcount; ++k) {
                    dravik::ixboot b;
                    ASSERT_EQ(1, ix->bootentry(k, &b));
                    const reported& r = want[k];
                    EXPECT_EQ(r.lba, b.lb) << c.flags << " " << k;
                    EXPECT_EQ(r.loadsize, b.loadsize) << c.flags << " " << k;
                    EXPECT_EQ(r.platform == "UEFI" ? 0xEFu : 0u, b.platform) << c.flags << " " << k;
                    EXPECT_EQ(r.bootable == "y" ? 1u : 0u, b.bootable);
                    EXPECT_EQ(r.emulation == "none" ? 0u : 99u, b.emulation);
                    EXPECT_EQ(r.infotable ? 1u : 0u, b.infotable) << c.flags << " " << k;
                    // xorriso names the image by its Rock Ridge path, else by
                    // identifiers.
                    if (ix->rockridge())
                        EXPECT_EQ(r.path, b.path) << c.flags << " " << k;
                    else
                        EXPECT_NE(std::string(), b.path) << c.flags << " " << k;
                    EXPECT_EQ(k == 0 ? 2048u : 5000u, b.length) << c.flags << " " << k;
                }
                dravik::ixboot none;
                EXPECT_EQ(0, ix->bootentry(f.bootcount, &none));
            }
            // A volume identifier set is the one told, as block 16 serves it;
            // a further image of the source keeps the source's.
            ASSERT_EQ(1, ix->setvolid("NEW_ID"));
            dravik::ixfacts f;
            ASSERT_EQ(1, ix->facts(&f));
            EXPECT_STREQ("NEW_ID", f.volid);
            bytes pvd(2048);
            ASSERT_EQ(1, i->getlbs(16, 1, pvd.data()));
            EXPECT_EQ("NEW_ID" + std::string(26, ' '), std::string(pvd.begin() + 40, pvd.begin() + 72));
            if (mode & S) {
                editableimgix* other = static_cast<editableimgix*>(ix->openfurther());
                ASSERT_NE(nullptr, other);
                ASSERT_EQ(1, other->facts(&f));
                EXPECT_STREQ("FACTS VOL", f.volid);
                ASSERT_EQ(1, ix->facts(&f));
                EXPECT_STREQ("NEW_ID", f.volid);
                other->release();
            }
            i->release();
        }
    }
}

TEST_F(inspect, refusals)
{
    // Each refused source, crafted from a real image, says why: through
    // the reader (single and shared), with a stable code and a sentence
    // with the particulars. Images the library accepts are opened.
    if (!have("genisoimage"))
        GTEST_SKIP() << "genisoimage is needed";
    scratch tmp;
    ASSERT_TRUE(linktree(tmp.dir));
    ASSERT_EQ(0, run("mkdir -p " + q(tmp.path("tree/d3"))));
    const std::string iso = tmp.path("src.iso");
    ASSERT_EQ(0, run("genisoimage -quiet -R -J -o " + q(iso) +
                     " -b boot.img -c boot.cat -no-emul-boot " + q(tmp.path("tree")) + " 2>/dev/null"));
    struct {
        const char* kind;
        int32_t code; // ix_none: opened
        const char* says;
    } const cases[] = {
        {"rootloop", dravik::ix_loop, "directory loop at block "},
        {"dirtwice", dravik::ix_overlap, "lies in blocks another structure holds"},
        {"celoop", dravik::ix_none, ""},
        {"bootpast", dravik::ix_bootcatalog, "boot catalog entry 1: image past the volume"},
        {"catalog", dravik::ix_bootcatalog, "no valid validation entry"},
        {"optpath", dravik::ix_unsupported, "the primary volume descriptor records optional path tables"},
        {"ptpast", dravik::ix_pathtables, "the type L path table at block "},
        {"ptsysarea", dravik::ix_pathtables,
         "the type L path table at block 5 lies in the system area"},
        {"catsysarea", dravik::ix_bootcatalog, "the boot catalog at block 5 lies in the system area"},
        {"truncated", dravik::ix_truncated, "is shorter than the volume it describes"},
        {"noeltorito", dravik::ix_bootcatalog, "is not El Torito's"},
        {"notiso", dravik::ix_notiso, "no primary volume descriptor at sector 16"},
    };
    for (const auto& c : cases) {
        const std::string out = tmp.path(std::string(c.kind) + ".iso");
        ASSERT_EQ(0, run("/usr/bin/python3 " + q(std::string(CRAFT)) + " " + q(iso) + " " + q(out) + " " +
                         c.kind))
            << c.kind;
        for (uint32_t mode : {X | I, X | I | S}) {
            memsrcx src(readfile(out));
            editableimg* i = create_editableiso(&src, 2048 | mode);
            EXPECT_EQ(c.code == dravik::ix_none, i != nullptr) << c.kind << ": " << src.text;
            if (i) {
                EXPECT_EQ(0, src.calls) << c.kind;
                i->release();
                continue;
            }
            EXPECT_EQ(1, src.calls) << c.kind;
            EXPECT_EQ(c.code, src.code) << c.kind << ": " << src.text;
            EXPECT_NE(std::string::npos, src.text.find(c.says)) << c.kind << ": " << src.text;
        }
    }
    // A reader that fails, a size the source does not have, flags.
    memsrcx bad(readfile(iso));
    bad.fail = true;
    EXPECT_EQ(nullptr, create_editableiso(&bad, 2048 | X | I));
    EXPECT_EQ(dravik::ix_read, bad.code) << bad.text;
    memsrcx tiny(bytes(100));
    EXPECT_EQ(nullptr, create_editableiso(&tiny, 2048 | X | I));
    EXPECT_EQ(dravik::ix_notiso, tiny.code) << tiny.text;
    memsrcx big(readfile(iso));
    EXPECT_EQ(nullptr, create_editableiso(&big, 1024 | X | I));
    EXPECT_EQ(dravik::ix_flags, big.code) << big.text;
    // A host that sets every bit did not ask to hear why.
    memsrcx all(readfile(iso));
    EXPECT_EQ(nullptr, create_editableiso(&all, 0xFFFFFFFFu));
    EXPECT_EQ(0, all.calls);
}

TEST_F(inspect, symlinks)
{
    // Links added to a Rock Ridge and Joliet tree as isoinfo -R and xorriso
    // read them, left out of the Joliet tree; the refusals, each leaving
    // every block as it was, also in a tree without Rock Ridge.
    if (!have("isoinfo"))
        GTEST_SKIP() << "isoinfo is needed";
    scratch tmp;
    const std::string far = "../" + std::string(700, 'f') + "/x";
    for (uint32_t mode : {X | I, X | I | S}) {
        memsrcx src(img);
        editableimgix* ix = static_cast<editableimgix*>(create_editableiso(&src, 2048 | mode));
        ASSERT_NE(nullptr, ix);
        editableimgix::ixdir* r = ix->ixroot();
        ASSERT_EQ(1, r->addsymlinkname("cfg", "2026-12-22T12:00:00Z", "isolinux/isolinux.cfg", nullptr));
        ASSERT_EQ(1, r->addsymlinkname("far", "2026-12-22T12:00:00Z", far.c_str(), nullptr));
        const bytes before = served(ix);
        const std::string huge(3000, 'h');
        const dravik::exattrs own = {0700, 5, 6};
        struct {
            std::function<int32_t()> add;
            int32_t code;
        } const refused[] = {
            {[&] { return r->addsymlinkname("cfg", "2026-12-22T12:00:00Z", "x", nullptr); }, dravik::ix_exists},
            {[&] { return r->addsymlinkname("docs", "2026-12-22T12:00:00Z", "x", nullptr); }, dravik::ix_exists},
            {[&] { return r->addsymlinkname("e", "2026-12-22T12:00:00Z", "", nullptr); }, dravik::ix_argument},
            {[&] { return r->addsymlinkname("n", "2026-12-22T12:00:00Z", nullptr, nullptr); },
             dravik::ix_argument},
            {[&] { return r->addsymlinkname("h", "2026-12-22T12:00:00Z", huge.c_str(), &own); },
             dravik::ix_argument},
            {[&] { return r->addsymlinkname("d", "2026-13-22", "x", nullptr); }, dravik::ix_date},
            {[&] { return r->addsymlinkname("a/b", "2026-12-22T12:00:00Z", "x", nullptr); },
             dravik::ix_exists},
        };
        for (const auto& c : refused) {
            EXPECT_EQ(0, c.add());
            const char* t = "";
            EXPECT_EQ(c.code, ix->reason(&t)) << t;
            EXPECT_TRUE(served(ix) == before) << t;
        }
        // A link has no Joliet record for a removal to follow.
        EXPECT_EQ(0, r->removefile("cfg"));
        EXPECT_EQ(dravik::ix_joliet, ix->reason(nullptr));
        EXPECT_TRUE(served(ix) == before);
        ASSERT_EQ(1, r->addsymlinkname("own", "2026-12-22T12:00:00Z", "/", &own));
        // The listing: default mode 0120777, attrs given, the target whole.
        // (Its strings copied: they last until the next call.)
        std::map<std::string, std::pair<dravik::ixentry, std::string>> seen;
        for (uint32_t k = 0; k < r->count(); ++k) {
            dravik::ixentry e;
            ASSERT_EQ(1, r->entry(k, &e));
            seen[e.name] = std::make_pair(e, std::string(e.target));
        }
        EXPECT_EQ(uint32_t(dravik::ix_symlink), seen["far"].first.kind);
        EXPECT_EQ(far, seen["far"].second);
        EXPECT_EQ(0120777u, seen["cfg"].first.mode);
        EXPECT_EQ(0120700u, seen["own"].first.mode);
        EXPECT_EQ(5u, seen["own"].first.uid);
        EXPECT_EQ(6u, seen["own"].first.gid);
        const std::string iso = tmp.path("links.iso");
        ASSERT_TRUE(serve(ix, iso));
        bytes rl, jl, xl;
        run("isoinfo -R -l -i " + q(iso), &rl);
        run("isoinfo -J -l -i " + q(iso), &jl);
        EXPECT_NE(std::string::npos, text(rl).find("lrwxrwxrwx   1    0    0               0 Dec 22 2026 [")) << text(rl);
        EXPECT_NE(std::string::npos, text(rl).find(" cfg -> isolinux/isolinux.cfg\n")) << text(rl);
        EXPECT_NE(std::string::npos, text(rl).find(" far -> " + far + "\n"));
        EXPECT_NE(std::string::npos, text(rl).find("lrwx------   1    5    6")) << text(rl);
        EXPECT_NE(std::string::npos, text(jl).find(" isolinux ")) << text(jl);
        EXPECT_EQ(std::string::npos, text(jl).find(" cfg")) << text(jl);
        EXPECT_EQ(std::string::npos, text(jl).find(" far")) << text(jl);
        if (have("xorriso")) {
            run("xorriso -indev " + q(iso) + " -lsl / 2>/dev/null", &xl);
            EXPECT_NE(std::string::npos, text(xl).find("'far' -> '" + far + "'")) << text(xl);
            EXPECT_NE(std::string::npos, text(xl).find("'own' -> '/'")) << text(xl);
        }
        // Sealed: refused.
        ASSERT_EQ(1, ix->seal());
        EXPECT_EQ(0, r->addsymlinkname("late", "2026-12-22T12:00:00Z", "x", nullptr));
        ix->release();
    }
    // Without Rock Ridge.
    const bytes plain = sourceimage(plainsource);
    ASSERT_FALSE(plain.empty());
    memsrcx src(plain);
    editableimgix* ix = static_cast<editableimgix*>(create_editableiso(&src, 2048 | X | I));
    ASSERT_NE(nullptr, ix);
    const bytes before = served(ix);
    EXPECT_EQ(0, ix->ixroot()->addsymlinkname("l", "2026-12-22T12:00:00Z", "x", nullptr));
    EXPECT_EQ(dravik::ix_mode, ix->reason(nullptr));
    EXPECT_TRUE(served(ix) == before);
    ix->release();
}

// Extents (editableimgix2): a file added at 4.5 GiB recorded in several,
// a small file and a directory, whose blocks as served hold the reader's
// bytes in the order the extents give.

// The index of the entry called name in d, or count() when none.
uint32_t indexof(editableimgix::ixdir* d, const char* name)
{
    const uint32_t n = d->count();
    for (uint32_t i = 0; i < n; ++i) {
        dravik::ixentry e;
        if (d->entry(i, &e) == 1 && strcmp(e.name, name) == 0)
            return i;
    }
    return n;
}

TEST_F(inspect, extents)
{
    const uint64_t big = (uint64_t(9) << 29) + 1234; // 4.5 GiB and a bit
    for (const uint32_t mode : {2048 | X | I | I2, 2048 | X | I | S | I2}) {
        memsrcx src(img);
        dravik::editableimgix2* ix = static_cast<dravik::editableimgix2*>(create_editableiso(&src, mode));
        ASSERT_NE(nullptr, ix);
        patternsrc bigsrc(big), smallsrc(5000);
        editableimgix::ixdir* root = ix->ixroot();
        ASSERT_NE(nullptr, root->addfilename("big.bin", "2026-12-22T12:00:00Z", &bigsrc, nullptr));
        ASSERT_NE(nullptr, root->addfilename("small.bin", "2026-12-22T12:00:00Z", &smallsrc, nullptr));
        const uint32_t L = ix->lbsize();
        struct {
            const char* name;
            uint64_t length;
            uint32_t count; // extents
        } const cases[] = {{"big.bin", big, 2}, {"small.bin", 5000, 1}};
        for (const auto& c : cases) {
            const uint32_t i = indexof(root, c.name);
            ASSERT_LT(i, root->count()) << c.name;
            dravik::ixentry e;
            ASSERT_EQ(1, root->entry(i, &e));
            ASSERT_EQ(c.count, ix->extentcount(root, i)) << c.name;
            uint64_t off = 0;
            std::vector<unsigned char> blk(L);
            for (uint32_t k = 0; k < c.count; ++k) {
                dravik::ixextent x = {0, 0, 1};
                ASSERT_EQ(1, ix->extent(root, i, k, &x)) << c.name << " " << k;
                EXPECT_EQ(0u, x.reserved);
                if (k == 0) {
                    EXPECT_EQ(e.firstlb, x.lb);
                }
                // The first and the last block of the extent hold the bytes
                // of the file at the extent's offset.
                const uint64_t nb = (x.length + L - 1) / L;
                for (const uint64_t b : {uint64_t(0), nb - 1}) {
                    ASSERT_EQ(1, ix->getlbs(x.lb + uint32_t(b), 1, blk.data()));
                    const uint64_t at = off + b * L;
                    const uint64_t n = std::min<uint64_t>(L, c.length - at);
                    for (uint64_t j = 0; j < n; ++j)
                        ASSERT_EQ(patternsrc::at(at + j), blk[j]) << c.name << " extent " << k << " @" << at + j;
                }
                off += x.length;
            }
            EXPECT_EQ(c.length, off) << c.name;
            dravik::ixextent none = {7, 7, 7};
            EXPECT_EQ(0, ix->extent(root, i, c.count, &none));
            EXPECT_EQ(dravik::ix_notfound, ix->reason(nullptr));
            EXPECT_EQ(7u, none.lb);
        }
        // A directory: one extent, its block and data length.
        const uint32_t d = indexof(root, "isolinux");
        ASSERT_LT(d, root->count());
        dravik::ixentry e;
        ASSERT_EQ(1, root->entry(d, &e));
        dravik::ixextent x;
        ASSERT_EQ(1u, ix->extentcount(root, d));
        ASSERT_EQ(1, ix->extent(root, d, 0, &x));
        EXPECT_EQ(e.firstlb, x.lb);
        EXPECT_EQ(e.length, x.length);
        EXPECT_EQ(0u, ix->extentcount(root, root->count()));
        EXPECT_EQ(0u, ix->extentcount(nullptr, 0));
        EXPECT_EQ(0, ix->extent(root, 0, 0, nullptr));
        ix->release();
    }
}

TEST_F(inspect, editreasons)
{
    // Every refused edit keeps its reason in its own image, until the next
    // refusal; images sharing a tree keep theirs apart.
    for (uint32_t mode : {X | I, X | I | S}) {
        memsrcx src(img);
        editableimgix* ix = static_cast<editableimgix*>(create_editableiso(&src, 2048 | mode));
        ASSERT_NE(nullptr, ix);
        editableimgix* other = (mode & S) ? static_cast<editableimgix*>(ix->openfurther()) : nullptr;
        const char* t = nullptr;
        EXPECT_EQ(dravik::ix_none, ix->reason(&t));
        EXPECT_STREQ("", t);
        memsrc one(pattern(10, 1));
        editableimgix::ixdir* r = ix->ixroot();
        const std::string longid(240, 'A');
        struct {
            std::function<bool()> refused;
            int32_t code;
            const char* says;
        } const cases[] = {
            {[&] { return !r->addfilename("a", "2026-13-01", &one, nullptr); }, dravik::ix_date,
             "cannot parse date/time"},
            {[&] { return !r->lookupdir("nothere"); }, dravik::ix_notfound, "no such directory"},
            {[&] { return !r->adddirname("docs", "2026-01-01T00:00:00Z", nullptr); }, dravik::ix_exists,
             "already exists"},
            {[&] { return !r->removefile("nothere"); }, dravik::ix_notfound, "no such file"},
            {[&] { return !ix->setdate("yesterday"); }, dravik::ix_date, "cannot parse date/time"},
            {[&] { return !ix->getlbs(ix->lbcnt(), 1, nullptr); }, dravik::ix_range, "getlbs: bad lb"},
            {[&] { return !r->entry(100000, nullptr); }, dravik::ix_notfound, "no entry 100000"},
            {[&] { return !ix->bootentry(0, nullptr); }, dravik::ix_argument, "null"},
            {[&] { return !r->addfile(longid.c_str(), "2026-01-01T00:00:00Z", &one); }, dravik::ix_argument,
             "bad fid"},
        };
        for (const auto& c : cases) {
            EXPECT_TRUE(c.refused()) << c.says;
            EXPECT_EQ(c.code, ix->reason(&t)) << t;
            EXPECT_NE(nullptr, strstr(t, c.says)) << t;
            // Calls that succeed keep the reason.
            EXPECT_NE(0u, ix->lbcnt());
            EXPECT_EQ(c.code, ix->reason(nullptr));
            if (other) {
                EXPECT_EQ(dravik::ix_none, other->reason(nullptr)) << "shared across images";
            }
        }
        if (other)
            other->release();
        ix->release();
    }
}

} // namespace
