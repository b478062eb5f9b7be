// Editing by name in the extended mode over images built in memory: the
// lookup rules, the identifiers of additions, replacements (several
// extents at 4 GiB), removals, and refusals that change nothing.
#include "editableiso.h"
#include "iso/codec.h"
#include "isofixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace dravik;

namespace {

const char* const when = "2024-03-01T12:00:00Z";
typedef std::vector<unsigned char> bytes;
typedef editableimgex::exdir exdir;
typedef editableimgex::exfile exfile;

// A reader of n bytes, each a function of its offset, that never fails.
class bigsrc final : public datasrc {
public:
    explicit bigsrc(int64_t n) : len(n) {}
    int64_t size() override { return len; }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (off > uint64_t(len) || uint64_t(len) - off < n)
            return false;
        for (uint32_t i = 0; i < n; ++i)
            static_cast<unsigned char*>(buf)[i] = static_cast<unsigned char>((off + i) * 7);
        return true;
    }

private:
    int64_t len;
};

// One record of a directory as served.
struct rec {
    std::string id;
    uint32_t extent, length;
    unsigned char flags;
};

// Every record of the directory whose extent is lb and length n bytes.
std::vector<rec> records(const openiso& img, uint32_t lb, uint32_t n)
{
    const bytes b = img.read(lb, (n + 2047) / 2048);
    std::vector<rec> v;
    for (size_t p = 0; p < b.size() && p < n;) {
        if (b[p] == 0) {
            p = (p / 2048 + 1) * 2048;
            continue;
        }
        v.push_back({std::string(reinterpret_cast<const char*>(&b[p + 33]), b[p + 32]),
                     rd32le(&b[p + 2]), rd32le(&b[p + 10]), b[p + 25]});
        p += b[p];
    }
    return v;
}

// The records of the root of img, found through the primary descriptor.
std::vector<rec> recordsof(const openiso& img, editableimg::dir*)
{
    const bytes pvd = img.read(16, 1);
    return records(img, rd32le(&pvd[156 + 2]), rd32le(&pvd[156 + 10]));
}

std::map<std::string, rec> byid(const std::vector<rec>& v)
{
    std::map<std::string, rec> m;
    for (const rec& r : v)
        m.emplace(r.id, r);
    return m;
}

isofixture tree()
{
    isofixture f;
    f.adddir("BOOT").adddir("BOOT/GRUB").addfile("BOOT/GRUB/GRUB.CFG;1", 300);
    f.addfile("README.;1", 100).addfile("KS.CFG;1", 50).addfile("DATA.BIN;1", 5000);
    f.build();
    return f;
}

exdir* exroot(const openiso& img)
{
    return static_cast<editableimgex*>(img.get())->exroot();
}

TEST(byname, plainmoderefuses)
{
    // Opened without the flag, the objects refuse every operation by name
    // and serve what they always did.
    isofixture f = tree();
    openiso img(f.img, 2048);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    bigsrc one(1);
    EXPECT_EQ(nullptr, root->lookupdir("boot"));
    EXPECT_EQ(nullptr, root->lookupfile("ks.cfg"));
    EXPECT_EQ(nullptr, root->addfilename("new", when, &one, nullptr));
    EXPECT_EQ(nullptr, root->adddirname("new", when, nullptr));
    EXPECT_EQ(nullptr, root->replacefile("ks.cfg", when, &one));
    EXPECT_EQ(0, root->removefile("ks.cfg"));
    EXPECT_EQ(f.img, img.read(0, img->lbcnt()));
}

TEST(byname, lookups)
{
    // By the identifier without version and trailing dot, exactly or in
    // any case of its letters; never "." or "..", never the other kind.
    isofixture f = tree();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    exdir* boot = root->lookupdir("boot");
    ASSERT_NE(nullptr, boot);
    EXPECT_EQ(boot, root->lookupdir("BOOT"));
    EXPECT_EQ(boot, root->lookupdir("Boot"));
    exdir* grub = boot->lookupdir("grub");
    ASSERT_NE(nullptr, grub);
    exfile* cfg = grub->lookupfile("grub.cfg");
    ASSERT_NE(nullptr, cfg);
    EXPECT_EQ(cfg, grub->lookupfile("GRUB.CFG"));
    EXPECT_EQ(f.extent("BOOT/GRUB/GRUB.CFG;1"), cfg->firstlb());
    EXPECT_EQ(300u, cfg->length());
    EXPECT_NE(nullptr, root->lookupfile("readme"));
    const char* misses[] = {"README.", "README;1", "readme.txt", ".", "..", "", "boot/grub", "BOO"};
    for (const char* m : misses)
        EXPECT_EQ(nullptr, root->lookupfile(m)) << m;
    EXPECT_EQ(nullptr, root->lookupfile("boot"));
    EXPECT_EQ(nullptr, root->lookupdir("ks.cfg"));
    EXPECT_EQ(nullptr, root->lookupdir(nullptr));
    // Directories added by identifier are found too.
    editableimg::dir* raw = root->adddir("RAWDIR", when);
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(static_cast<exdir*>(raw), root->lookupdir("rawdir"));
}

TEST(byname, caseonlymatchesmustbeunique)
{
    // Two identifiers that differ only in case (a level 4 tree): each is
    // found by its exact name, neither by a third spelling.
    isofixture f;
    f.addfile("notes.txt", 10).addfile("NOTES.TXT", 20);
    f.build();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    ASSERT_NE(nullptr, root->lookupfile("notes.txt"));
    ASSERT_NE(nullptr, root->lookupfile("NOTES.TXT"));
    EXPECT_EQ(10u, root->lookupfile("notes.txt")->length());
    EXPECT_EQ(20u, root->lookupfile("NOTES.TXT")->length());
    EXPECT_EQ(nullptr, root->lookupfile("Notes.txt"));
}

TEST(byname, additions)
{
    // Identifiers in the source's level (8.3 here), suffixed on a
    // collision; a name that a lookup finds is refused; the added entry is
    // found by the name given.
    isofixture f = tree();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    bigsrc a(10), b(20), c(30);
    exfile* fa = root->addfilename("ks-extra.cfg", when, &a, nullptr);
    exfile* fb = root->addfilename("ks_extra.cfg", when, &b, nullptr);
    exdir* d = root->adddirname("pool.extras", when, nullptr);
    ASSERT_TRUE(fa && fb && d);
    EXPECT_EQ(fa, root->lookupfile("ks-extra.cfg"));
    EXPECT_EQ(fb, root->lookupfile("ks_extra.cfg"));
    EXPECT_EQ(d, root->lookupdir("pool.extras"));
    const uint32_t before = img->lbcnt();
    EXPECT_EQ(nullptr, root->addfilename("KS.cfg", when, &c, nullptr));
    EXPECT_EQ(nullptr, root->addfilename("boot", when, &c, nullptr));
    EXPECT_EQ(nullptr, root->adddirname("readme", when, nullptr));
    EXPECT_EQ(nullptr, root->addfilename("a/b", when, &c, nullptr));
    EXPECT_EQ(nullptr, root->addfilename("late", "not a date", &c, nullptr));
    EXPECT_EQ(before, img->lbcnt());
    const std::map<std::string, rec> m = byid(recordsof(img, root));
    ASSERT_TRUE(m.count("KS_EXTRA.CFG;1"));
    ASSERT_TRUE(m.count("KS_EXT_1.CFG;1"));
    ASSERT_TRUE(m.count("POOL_EXT"));
    EXPECT_EQ(fa->firstlb(), m.at("KS_EXTRA.CFG;1").extent);
    EXPECT_EQ(10u, m.at("KS_EXTRA.CFG;1").length);
    EXPECT_EQ(20u, m.at("KS_EXT_1.CFG;1").length);
    EXPECT_EQ(0x02, m.at("POOL_EXT").flags & 0x02);
}

TEST(byname, longidentifiersabovelevel1)
{
    // A source with an identifier longer than 8.3 gets long identifiers.
    isofixture f;
    f.addfile("A_LONG_FILE_NAME.TXT;1", 10);
    f.build();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    bigsrc a(1);
    ASSERT_NE(nullptr, exroot(img)->addfilename("another-long-name.txt", when, &a, nullptr));
    EXPECT_TRUE(byid(recordsof(img, exroot(img))).count("ANOTHER_LONG_NAME.TXT;1"));
}

TEST(byname, replaceandremove)
{
    isofixture f = tree();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    exfile* data = root->lookupfile("data.bin");
    ASSERT_NE(nullptr, data);
    const bytes pvdbefore = img.read(16, 1);
    bigsrc bigger(9000);
    ASSERT_EQ(data, root->replacefile("data.bin", "2030-01-01T00:00:00Z", &bigger));
    EXPECT_EQ(9000u, data->length());
    std::map<std::string, rec> m = byid(recordsof(img, root));
    ASSERT_TRUE(m.count("DATA.BIN;1"));
    EXPECT_EQ(9000u, m.at("DATA.BIN;1").length);
    EXPECT_EQ(data->firstlb(), m.at("DATA.BIN;1").extent);
    EXPECT_NE(f.extent("DATA.BIN;1"), data->firstlb());
    const bytes served = img.read(data->firstlb(), 5);
    bytes want(5 * 2048, 0);
    for (uint32_t i = 0; i < 9000; ++i)
        want[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(want, served);

    // Removal: the record goes, the object reads as empty, a second
    // removal and a replacement of the removed file are refused.
    exfile* ks = root->lookupfile("ks.cfg");
    ASSERT_NE(nullptr, ks);
    EXPECT_EQ(1, root->removefile("KS.CFG"));
    EXPECT_EQ(0u, ks->length());
    EXPECT_EQ(0u, ks->firstlb());
    EXPECT_EQ(0, root->removefile("ks.cfg"));
    EXPECT_EQ(nullptr, root->replacefile("ks.cfg", nullptr, &bigger));
    EXPECT_EQ(0, root->removefile("boot")); // a directory
    m = byid(recordsof(img, root));
    EXPECT_FALSE(m.count("KS.CFG;1"));
    EXPECT_TRUE(m.count("README.;1"));
    // Added again, it is a new entry under the same identifier.
    bigsrc again(3);
    exfile* ks2 = root->addfilename("ks.cfg", when, &again, nullptr);
    ASSERT_NE(nullptr, ks2);
    EXPECT_NE(ks, ks2);
    EXPECT_EQ(0u, ks->length());
    EXPECT_EQ(3u, ks2->length());
    EXPECT_TRUE(byid(recordsof(img, root)).count("KS.CFG;1"));
}

TEST(byname, refusedreplacementchangesnothing)
{
    isofixture f = tree();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    const bytes before = img.read(0, img->lbcnt());
    bigsrc unknown(INT64_MAX), negative(-1), fine(10);
    EXPECT_EQ(nullptr, root->replacefile("data.bin", nullptr, &unknown));
    EXPECT_EQ(nullptr, root->replacefile("data.bin", nullptr, &negative));
    EXPECT_EQ(nullptr, root->replacefile("data.bin", "2030-13-01T00:00:00Z", &fine));
    EXPECT_EQ(nullptr, root->replacefile("data.bin", nullptr, nullptr));
    EXPECT_EQ(nullptr, root->replacefile("nothing", nullptr, &fine));
    EXPECT_EQ(before, img.read(0, img->lbcnt()));
}

TEST(byname, severalextents)
{
    // 4 GiB or more: records of the most whole blocks below 4 GiB each, all
    // but the last flagged multi-extent, extents following one another;
    // replaced by a small file, one record again.
    isofixture f = tree();
    openiso img(f.img, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_TRUE(img.get());
    exdir* root = exroot(img);
    const uint64_t big = (uint64_t(9) << 30) + 123; // 9 GiB + 123
    bigsrc huge{int64_t(big)}, small{77};
    exfile* h = root->replacefile("data.bin", nullptr, &huge);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(big, h->length());
    std::vector<rec> v;
    for (const rec& r : recordsof(img, root))
        if (r.id == "DATA.BIN;1")
            v.push_back(r);
    const uint32_t most = 0xFFFFF800u, per = most / 2048;
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ(most, v[0].length);
    EXPECT_EQ(most, v[1].length);
    EXPECT_EQ(big - 2 * uint64_t(most), v[2].length);
    EXPECT_EQ(0x80, v[0].flags & 0x80);
    EXPECT_EQ(0x80, v[1].flags & 0x80);
    EXPECT_EQ(0, v[2].flags & 0x80);
    EXPECT_EQ(h->firstlb(), v[0].extent);
    EXPECT_EQ(v[0].extent + per, v[1].extent);
    EXPECT_EQ(v[1].extent + per, v[2].extent);
    // The last block of the second extent holds the bytes it should.
    const bytes last = img.read(v[1].extent + per - 1, 1);
    const uint64_t at = 2 * uint64_t(most) - 2048;
    EXPECT_EQ(static_cast<unsigned char>(at * 7), last[0]);

    ASSERT_EQ(h, root->replacefile("DATA.BIN", nullptr, &small));
    v.clear();
    for (const rec& r : recordsof(img, root))
        if (r.id == "DATA.BIN;1")
            v.push_back(r);
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(77u, v[0].length);
    EXPECT_EQ(0, v[0].flags & 0x80);
    EXPECT_EQ(77u, h->length());

    // Added by name at that size, the same.
    bigsrc huge2{int64_t(uint64_t(4) << 30)};
    exfile* n = root->addfilename("disk.img", when, &huge2, nullptr);
    ASSERT_NE(nullptr, n);
    unsigned parts = 0;
    for (const rec& r : recordsof(img, root))
        parts += r.id == "DISK.IMG;1";
    EXPECT_EQ(2u, parts);
    EXPECT_EQ(uint64_t(4) << 30, n->length());
}

} // namespace
