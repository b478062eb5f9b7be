// The partition tree of -partition_offset 16 images (partset.h): the
// address rewriting on hand-made directory blocks and continuation areas,
// and on images xorriso masters at test time, the partition trees served
// after edits compared with the image's own trees (tests/hybrid/partcmp.py)
// and read as a filesystem of their own; a layout whose copy is not a
// shifted copy keeps its descriptors served as terminators.
#include "isofixture.h"
#include "volume/addrshift.h"
#include "volume/dircopy.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

namespace dravik {
namespace {

using bytes = std::vector<unsigned char>;

const uint32_t L = 2048;

uint32_t get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A directory record of identifier id (LEN_FI bytes) at extent ext with
// the SUSP entries su; returns its length.
size_t record(bytes& b, size_t at, uint32_t ext, const std::string& id, const bytes& su)
{
    const size_t fi = id.size(), pad = fi % 2 == 0, len = 33 + fi + pad + su.size();
    b[at] = static_cast<unsigned char>(len);
    both32(&b[at + 2], ext);
    both32(&b[at + 10], L);
    b[at + 25] = 0;
    b[at + 32] = static_cast<unsigned char>(fi);
    memcpy(&b[at + 33], id.data(), fi);
    memcpy(&b[at + 33 + fi + pad], su.data(), su.size());
    return len;
}

// A SUSP entry sig with a location loc (CE with offset and length, CL, PL)
// or, for other signatures, len bytes of body.
bytes entry(const char* sig, uint32_t loc, uint32_t off = 0, uint32_t n = 0)
{
    const bool ce = sig[0] == 'C' && sig[1] == 'E';
    bytes e(ce ? 28 : 12);
    e[0] = sig[0];
    e[1] = sig[1];
    e[2] = static_cast<unsigned char>(e.size());
    e[3] = 1;
    both32(&e[4], loc);
    if (ce) {
        both32(&e[12], off);
        both32(&e[20], n);
    }
    return e;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes b;
    for (const bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// An entry that carries no address and looks like one to a careless walk:
// NM whose name is "CE" followed by a location-like number.
bytes nm(const std::string& s)
{
    bytes e(5 + s.size());
    e[0] = 'N';
    e[1] = 'M';
    e[2] = static_cast<unsigned char>(e.size());
    e[3] = 1;
    memcpy(&e[5], s.data(), s.size());
    return e;
}

uint32_t plus1000(uint32_t lb)
{
    return lb + 1000;
}

// A directory block: the root's self record with SP (LEN_SKP skip) and a
// CE entry, a parent record, a file with a CL entry (after skip bytes),
// a directory with PL and a name entry. *fields gets the offsets of the
// addresses a rewrite must change, each once.
bytes dirblock(uint8_t skip, std::vector<size_t>* fields)
{
    bytes b(L, 0);
    bytes sp = {'S', 'P', 7, 1, 0xBE, 0xEF, skip};
    const bytes pre(skip, 0xAA);
    size_t p = 0;
    fields->push_back(p + 2);
    const size_t self = record(b, p, 30, std::string(1, '\0'), cat({sp, entry("CE", 40, 100, 28)}));
    fields->push_back(p + 34 + 7 + 4);
    p += self;
    fields->push_back(p + 2);
    p += record(b, p, 30, std::string(1, '\1'), pre);
    fields->push_back(p + 2);
    const size_t su = p + 33 + 6 + 1;
    p += record(b, p, 50, "FILE.;1", cat({pre, nm("CEXXXXXXXXXX"), entry("CL", 31)}));
    fields->push_back(su + skip + 17 + 4);
    fields->push_back(p + 2);
    const size_t su2 = p + 33 + 3;
    p += record(b, p, 31, "DIR", cat({pre, entry("PL", 30)}));
    fields->push_back(su2 + skip + 4);
    return b;
}

// eachrecord finds exactly the extents and the CE, CL and PL locations of
// every record, after the SUSP skip bytes (and at once in the SP field).
TEST(addrshift, rewritesexactlytheaddresses)
{
    for (uint8_t skip : {uint8_t(0), uint8_t(4)}) {
        std::vector<size_t> fields;
        const bytes src = dirblock(skip, &fields);
        bytes out = src;
        addrshift::eachrecord(out.data(), L, skip,
                              [](unsigned char* f, unsigned char*) { addrshift::rewrite(f, plus1000); });
        bytes want = src;
        for (size_t at : fields)
            both32(&want[at], get32(&src[at]) + 1000);
        EXPECT_EQ(out, want) << "skip " << int(skip);
    }
}

// A stand-in for a directory of the image tree: fixed blocks.
class fixedseq final : public lbseq {
public:
    explicit fixedseq(bytes b) : data(std::move(b)) {}
    uint32_t lbcnt() const override { return uint32_t(data.size() / L); }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override
    {
        memcpy(buf, &data[size_t(lb) * L], size_t(count) * L);
    }
    bytes data;
};

// A directory copy rewrites its twin's record blocks as records and the
// blocks past its Data Length (the areas of added records) as SUSP
// entries; a copy of a continuation block only the areas it is given.
TEST(addrshift, copiesshiftrecordsandareas)
{
    std::vector<size_t> fields;
    bytes twin = dirblock(0, &fields);
    bytes area(L, 0);
    const bytes a = cat({nm("NAME"), entry("CE", 77, 0, 28), entry("PL", 5)});
    memcpy(&area[0], a.data(), a.size());
    twin.insert(twin.end(), area.begin(), area.end());
    fixedseq seq(twin);
    geometry geo{2048, 2048, 1, 100, options()};
    dircopy copy(&seq, &geo, 0, lbmap(plus1000));
    bytes out(2 * L);
    copy.getlbs(0, 2, out.data());
    bytes want = twin;
    for (size_t at : fields)
        both32(&want[at], get32(&twin[at]) + 1000);
    const size_t ce = 9, pl = 9 + 28;
    both32(&want[L + ce + 4], 77 + 1000);
    both32(&want[L + pl + 4], 5 + 1000);
    EXPECT_EQ(out, want);
    // The second block alone: the length comes from the twin's first.
    bytes second(L);
    copy.getlbs(1, 1, second.data());
    EXPECT_TRUE(std::equal(second.begin(), second.end(), want.begin() + L));

    bytes shifted = area;
    cecopy::shiftareas(shifted.data(), {{0, uint32_t(a.size())}}, lbmap(plus1000));
    bytes cwant = area;
    both32(&cwant[ce + 4], 77 + 1000);
    both32(&cwant[pl + 4], 5 + 1000);
    EXPECT_EQ(shifted, cwant);
    // Bytes outside the areas given are not entries.
    bytes none = area;
    cecopy::shiftareas(none.data(), {{0, 9}}, lbmap(plus1000));
    EXPECT_EQ(none, area);
}

// Records from byte at of b up to byte to, none with System Use
// entries (zero bytes there, which end an entry walk): the record of at
// most 250 bytes that leaves at least a record's 34 for the next. Their
// extents' offsets go to *fields.
void fill(bytes& b, size_t at, size_t to, std::vector<size_t>* fields)
{
    while (at < to) {
        const size_t n = to - at <= 250 ? to - at : to - at - 250 >= 34 ? 250 : 200;
        fields->push_back(at + 2);
        at += record(b, at, uint32_t(at), "F", bytes(n - 34, 0));
    }
}

// The fields eachrecord visits in b, as offsets; each must lie within the
// block, a CE entry's 28 bytes too.
std::vector<size_t> visits(bytes& b, uint8_t skip)
{
    std::vector<size_t> out;
    addrshift::eachrecord(b.data(), L, skip, [&](unsigned char* f, unsigned char* ce) {
        EXPECT_LE(size_t(f - b.data()) + 8, size_t(L));
        if (ce) {
            EXPECT_LE(size_t(ce - b.data()) + 28, size_t(L));
        }
        out.push_back(size_t(f - b.data()));
    });
    return out;
}

// A record that ends the block exactly is a record: the shortest one, 34
// bytes (a one-character identifier, no System Use field), included.
TEST(addrshift, recordsthatendtheblock)
{
    for (size_t last : {34u, 36u, 120u}) {
        bytes b(L, 0);
        std::vector<size_t> fields;
        fill(b, 0, L - last, &fields);
        fields.push_back(L - last + 2);
        record(b, L - last, 77, "A", bytes(last - 34, 0));
        EXPECT_EQ(visits(b, 0), fields) << "last record of " << last << " bytes";
    }
}

// Malformed records and System Use fields, as a hostile source has them:
// the walk visits the fields of what is well formed before them and
// nothing past them, never a byte outside the block or the entry.
TEST(addrshift, hostilerecordsstopthewalk)
{
    struct hostile {
        const char* what;
        uint8_t skip;
        // Makes the block from byte 0; returns the fields to visit.
        std::vector<size_t> (*make)(bytes& b);
    };
    const hostile cases[] = {
        {"LEN_DR past the block", 0,
         [](bytes& b) {
             std::vector<size_t> f;
             fill(b, 0, L - 100, &f);
             record(b, L - 100, 5, "A", bytes(60, 0));
             b[L - 100] = 200;
             return f;
         }},
        {"LEN_DR below 34", 0,
         [](bytes& b) {
             record(b, 0, 5, "A", bytes());
             b[0] = 20;
             return std::vector<size_t>();
         }},
        {"LEN_FI past LEN_DR", 0,
         [](bytes& b) {
             record(b, 0, 5, "A", bytes(6, 0));
             b[32] = 20;
             return std::vector<size_t>();
         }},
        {"an entry of LEN 0 before a CE", 0,
         [](bytes& b) {
             record(b, 0, 5, "A", cat({{'N', 'M', 0, 1}, entry("CE", 9, 0, 28)}));
             return std::vector<size_t>{2};
         }},
        {"a CE of LEN 27", 0,
         [](bytes& b) {
             bytes ce = entry("CE", 9, 0, 28);
             ce[2] = 27;
             ce.pop_back();
             record(b, 0, 5, "A", ce);
             return std::vector<size_t>{2};
         }},
        {"a CE whose LEN runs past the System Use field", 0,
         [](bytes& b) {
             bytes ce = entry("CE", 9, 0, 28);
             ce[2] = 60;
             record(b, 0, 5, "A", ce);
             return std::vector<size_t>{2};
         }},
        {"a CL of LEN 11 at the field's end", 0,
         [](bytes& b) {
             bytes cl = entry("CL", 9);
             cl[2] = 11;
             cl.pop_back();
             record(b, 0, 5, "A", cl);
             return std::vector<size_t>{2};
         }},
        {"LEN_SKP past the System Use field", 200,
         [](bytes& b) {
             record(b, 0, 5, "A", entry("CE", 9, 0, 28));
             return std::vector<size_t>{2};
         }},
        {"a System Use field of 3 bytes", 0,
         [](bytes& b) {
             record(b, 0, 5, "A", {'C', 'E', 28});
             return std::vector<size_t>{2};
         }},
    };
    for (const hostile& c : cases) {
        bytes b(L, 0);
        const std::vector<size_t> want = c.make(b);
        EXPECT_EQ(visits(b, c.skip), want) << c.what;
    }
}

// What a command prints, or "" when it fails.
std::string output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) != 0;)
        out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

struct partcase {
    const char* name;
    const char* options; // xorriso -as mkisofs options besides the offset and the boot image
    bool copy;           // xorriso's partition tree is the image tree shifted
};

void PrintTo(const partcase& c, std::ostream* os)
{
    *os << c.name;
}

const partcase partcases[] = {
    {"Rock Ridge and Joliet", "-R -J", true},
    {"Rock Ridge only", "-R", true},
    {"no Rock Ridge", "--norock", true},
    {"Joliet with long names", "-R -J -joliet-long", true},
    // Relocated directories: xorriso marks rr_moved with RE in the
    // partition tree only, which is no copy the set recognises.
    {"relocated directories", "-R -J -rr_reloc_dir RR_MOVED", false},
};

class partition : public ::testing::TestWithParam<partcase> {};

// The source tree: directories at several depths, a name long enough for
// a continuation area, ten levels for the relocation case.
std::string mastertree(const std::string& t)
{
    std::string deep = t + "/deep";
    for (int i = 1; i <= 10; ++i)
        deep += "/level" + std::to_string(i);
    return "mkdir -p '" + t + "/a/b/c' '" + deep + "' && echo hello > '" + t + "/a/b/c/f.txt' && " +
           "echo deep > '" + deep + "/f' && head -c 2048 /dev/zero > '" + t + "/boot.img' && " +
           "echo long > '" + t + "/" + std::string(200, 'n') + "'";
}

TEST_P(partition, treesfollowtheedit)
{
    const partcase& c = GetParam();
    for (const char* t : {"xorriso", "isoinfo", "python3"})
        if (system((std::string("command -v ") + t + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << t << " is needed";
    scratch s("partset");
    ASSERT_FALSE(s.dir.empty());
    const std::string tree = s.dir + "/tree", src = s.dir + "/src.iso", ed = s.dir + "/ed.iso";
    ASSERT_EQ(system(mastertree(tree).c_str()), 0);
    const std::string mk = std::string("xorriso -as mkisofs ") + c.options +
                           " -partition_offset 16 -b boot.img -no-emul-boot -o '" + src + "' '" +
                           tree + "' >/dev/null 2>&1";
    ASSERT_EQ(system(mk.c_str()), 0);
    const std::string cmp = std::string("python3 ") + EDITABLEISO_PARTCMP + " ";
    // The source itself: a shifted copy exactly when the case says so.
    EXPECT_EQ(!output(cmp + "'" + src + "'").empty(), c.copy);
    for (uint32_t mode : {0u, uint32_t(EDITABLEISO_EXTENDED)}) {
        SCOPED_TRACE(mode ? "extended" : "plain");
        openiso iso(readall(src), 2048 | mode);
        ASSERT_NE(iso.get(), nullptr);
        memsrc text(bytes{'a', 'd', 'd', 'e', 'd', '\n'});
        std::vector<std::unique_ptr<memsrc> > keep;
        editableimg::dir* root = iso->root();
        ASSERT_NE(root->addfile("ADDED.TXT;1", "2026-12-22T12:00:00Z", &text), nullptr);
        editableimg::dir* d = root->adddir("NEWDIR", "2026-12-22T12:00:00Z");
        ASSERT_NE(d, nullptr);
        editableimg::dir* e = d->adddir("DEEPER", "2026-12-22T12:00:00Z");
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->addfile("INNER.TXT;1", "2026-12-22T12:00:00Z", &text), nullptr);
        // Enough directories that the root and the path tables grow.
        for (int i = 0; i < 120; ++i)
            ASSERT_NE(root->adddir(("GROW" + std::to_string(i)).c_str(), "2026-12-22T12:00:00Z"), nullptr);
        // In the extended mode, a file replaced and one removed by name.
        memsrc other(bytes{'r', 'e', 'p', 'l', 'a', 'c', 'e', 'd', '\n'});
        const bool rr = strstr(c.options, "-R") != nullptr;
        if (mode) {
            editableimgex::exdir* top = static_cast<editableimgex*>(iso.get())->exroot();
            editableimgex::exdir* x = top;
            for (const char* n : rr ? std::vector<const char*>{"a", "b", "c"}
                                    : std::vector<const char*>{"A", "B", "C"})
                x = x ? x->lookupdir(n) : nullptr;
            ASSERT_NE(x, nullptr);
            ASSERT_NE(x->replacefile(rr ? "f.txt" : "F.TXT", "2026-12-22T12:00:00Z", &other), nullptr);
            if (rr) {
                ASSERT_EQ(top->removefile(std::string(200, 'n').c_str()), 1);
            }
        }
        const bytes out = iso.read(0, iso->lbcnt());
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(writeall(ed, out));
        if (!c.copy) {
            EXPECT_EQ(out[32 * 2048], 255) << "an unrecognised partition tree is served";
            continue;
        }
        EXPECT_NE(output(cmp + "'" + ed + "'"), "") << output(cmp + "'" + ed + "' 2>&1; true");
        // The partition as a filesystem of its own.
        const std::string part = s.dir + "/part.iso";
        ASSERT_TRUE(writeall(part, bytes(out.begin() + 16 * 2048, out.end())));
        EXPECT_EQ(output("isoinfo -i '" + part + "' -x '/NEWDIR/DEEPER/INNER.TXT;1'"), "added\n");
        EXPECT_EQ(output("isoinfo -i '" + part + "' -x '/A/B/C/F.TXT;1'"),
                  mode ? "replaced\n" : "hello\n");
        if (mode && rr) {
            EXPECT_EQ(output("isoinfo -R -i '" + part + "' -l").find(std::string(200, 'n')),
                      std::string::npos) << "the removed file is listed";
        }
        const std::string listing = output("isoinfo -i '" + part + "' -l");
        EXPECT_NE(listing.find("Directory listing of /GROW119/"), std::string::npos);
        if (strstr(c.options, "-J")) {
            EXPECT_EQ(output("isoinfo -J -i '" + part + "' -x /NEWDIR/DEEPER/INNER.TXT"), "added\n");
            EXPECT_EQ(output("isoinfo -J -i '" + part + "' -x /a/b/c/f.txt"),
                      mode ? "replaced\n" : "hello\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(xorriso, partition, ::testing::ValuesIn(partcases),
                         [](const ::testing::TestParamInfo<partcase>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

} // namespace
} // namespace dravik

namespace dravik {
namespace {

// An image xorriso writes in its native mode to a file starts its session
// at block 32 and keeps a copy of the descriptors at 48 (its emulated
// table of contents). Edited, the copy follows the set at 16, so xorriso
// finds one whole session holding the edited tree; with the copy's
// volume space put back to the source's (a control), it does not.
TEST(sessioncopy, xorrisoreadstheeditedsession)
{
    if (system("command -v xorriso >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xorriso is needed";
    scratch s("partset");
    ASSERT_FALSE(s.dir.empty());
    const std::string tree = s.dir + "/tree", src = s.dir + "/src.iso", ed = s.dir + "/ed.iso";
    ASSERT_EQ(system(mastertree(tree).c_str()), 0);
    ASSERT_EQ(system(("xorriso -outdev '" + src + "' -map '" + tree + "' / -boot_image any" +
                      " bin_path=/boot.img -boot_image any emul_type=no_emulation >/dev/null 2>&1")
                         .c_str()),
              0);
    const bytes in = readall(src);
    ASSERT_GT(in.size(), 49u * 2048);
    ASSERT_EQ(in[48 * 2048], 1) << "no session header copy at block 48";
    openiso iso(in, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(iso.get(), nullptr);
    for (int i = 0; i < 120; ++i)
        ASSERT_NE(iso->root()->adddir(("GROW" + std::to_string(i)).c_str(), "2026-12-22T12:00:00Z"),
                  nullptr);
    bytes out = iso.read(0, iso->lbcnt());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(get32(&out[48 * 2048 + 80]) + 32, get32(&out[16 * 2048 + 80]));
    EXPECT_TRUE(std::equal(out.begin() + 16 * 2048 + 88, out.begin() + 17 * 2048,
                           out.begin() + 48 * 2048 + 88))
        << "the copy's root and path tables are the set's";
    const std::string read = "xorriso -indev '" + ed + "' -toc -ls / 2>&1";
    ASSERT_TRUE(writeall(ed, out));
    std::string r = output(read);
    EXPECT_NE(r.find("GROW119"), std::string::npos) << r;
    EXPECT_EQ(r.find("broken"), std::string::npos) << r;
    EXPECT_NE(r.find("1 session,"), std::string::npos) << r;
    // The control: the copy's volume space as the source has it.
    memcpy(&out[48 * 2048 + 80], &in[48 * 2048 + 80], 8);
    ASSERT_TRUE(writeall(ed, out));
    r = output(read);
    EXPECT_NE(r.find("Chain of ISO session headers broken"), std::string::npos)
        << "a stale session header copy passes: " << r;
}

} // namespace
} // namespace dravik
