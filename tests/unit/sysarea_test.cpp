// The system area of hybrid images: the MBR, GPT and Apple partition map
// that xorriso and grub-mkrescue write, and hand-made MBRs on the fixture,
// read back from the edited image with this file's own parsers after the
// root grew and every boot image moved.
#include "image/editableimg_impl.h"
#include "isofixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

using namespace dravik;

namespace {

typedef std::vector<unsigned char> bytes;

uint32_t get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get64(const unsigned char* p)
{
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

uint32_t get32be(const unsigned char* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// CRC-32 (IEEE 802.3, reflected), bit by bit.
uint32_t crc32(const unsigned char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The bootable entries' Load RBAs of the catalog, the default entry first,
// with each entry's platform.
struct bootentry {
    unsigned char platform;
    uint32_t load;
};

std::vector<bootentry> catalog(const bytes& img, uint32_t S = 2048)
{
    const uint32_t cat = get32(&img[17 * S + 71]);
    const unsigned char* c = &img[size_t(cat) * S];
    std::vector<bootentry> v{{c[1], get32(c + 40)}};
    for (size_t at = 64; at + 32 <= 2048 && (c[at] == 0x90 || c[at] == 0x91);) {
        const unsigned char platform = c[at + 1], last = c[at] == 0x91;
        const unsigned n = c[at + 2] | c[at + 3] << 8;
        at += 32;
        for (unsigned k = 0; k < n; ++k, at += 32)
            if (c[at] == 0x88)
                v.push_back({platform, get32(c + at + 8)});
        if (last)
            break;
    }
    return v;
}

uint32_t efiload(const bytes& img)
{
    for (const bootentry& e : catalog(img))
        if (e.platform == 0xEF)
            return e.load;
    return 0;
}

// What the GPT at sector 1 says, checked against its CRCs and its backup.
void checkgpt(const bytes& img, uint32_t efi)
{
    const uint64_t total = img.size() / 512;
    const unsigned char* h = &img[512];
    ASSERT_EQ(std::string(h, h + 8), "EFI PART");
    const uint32_t hsize = get32(h + 12);
    ASSERT_TRUE(hsize >= 92 && hsize <= 512);
    unsigned char hc[512];
    memcpy(hc, h, hsize);
    memset(hc + 16, 0, 4);
    EXPECT_EQ(crc32(hc, hsize), get32(h + 16)) << "primary header CRC";
    EXPECT_EQ(get64(h + 32), total - 1) << "the backup is not at the end";
    const uint64_t count = get32(h + 80);
    const unsigned char* e = &img[get64(h + 72) * 512];
    EXPECT_EQ(crc32(e, count * 128), get32(h + 88)) << "entry array CRC";
    const unsigned char* b = &img[(total - 1) * 512];
    ASSERT_EQ(std::string(b, b + 8), "EFI PART") << "no backup header at the last sector";
    unsigned char bc[512];
    memcpy(bc, b, hsize);
    memset(bc + 16, 0, 4);
    EXPECT_EQ(crc32(bc, hsize), get32(b + 16)) << "backup header CRC";
    EXPECT_EQ(get64(b + 24), total - 1);
    EXPECT_EQ(get64(b + 32), 1u);
    const uint64_t be = get64(b + 72);
    ASSERT_LT(be * 512 + count * 128, img.size());
    EXPECT_EQ(bytes(e, e + count * 128), bytes(&img[be * 512], &img[be * 512] + count * 128))
        << "backup entries differ";
    EXPECT_LT(get64(h + 48), be) << "last usable sector past the backup entries";
    const unsigned char hfs[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                   0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    std::vector<uint64_t> images;
    for (const bootentry& entry : catalog(img))
        images.push_back(uint64_t(entry.load) * 4);
    bool efiseen = false;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* p = e + i * 128;
        if (std::all_of(p, p + 16, [](unsigned char x) { return x == 0; }))
            continue;
        // An HFS+ entry only for a boot image of the tree, not for a tree.
        if (memcmp(p, hfs, 16) == 0) {
            EXPECT_NE(std::count(images.begin(), images.end(), get64(p + 32)), 0)
                << "an HFS+ tree's entry is kept";
        }
        EXPECT_LE(get64(p + 32), get64(p + 40));
        EXPECT_LT(get64(p + 40), total);
        efiseen = efiseen || get64(p + 32) == uint64_t(efi) * 4;
    }
    EXPECT_TRUE(efi == 0 || efiseen) << "no GPT entry starts at the EFI image";
}

// True when the GPT has an HFS+ entry starting at sector first.
bool hfsentry(const bytes& img, uint64_t first)
{
    const unsigned char hfs[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                   0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    const unsigned char* h = &img[512];
    for (uint64_t i = 0; i < get32(h + 80); ++i) {
        const unsigned char* p = &img[get64(h + 72) * 512 + i * 128];
        if (memcmp(p, hfs, 16) == 0 && get64(p + 32) == first)
            return true;
    }
    return false;
}

// The MBR's pointer and entries against the served catalog.
void checkmbr(const bytes& img, bool grub2)
{
    const uint64_t total = img.size() / 512;
    const uint32_t boot = catalog(img)[0].load, efi = efiload(img);
    EXPECT_EQ(img[510], 0x55);
    if (grub2) {
        EXPECT_EQ(get64(&img[432]), uint64_t(boot) * 4 + 4) << "GRUB's pointer is stale";
    } else {
        EXPECT_EQ(get32(&img[432]), boot * 4) << "isohdpfx's pointer is stale";
    }
    for (int i = 0; i < 4; ++i) {
        const unsigned char* e = &img[446 + 16 * i];
        const uint32_t first = get32(e + 8), count = get32(e + 12);
        if (e[4] == 0xEE) {
            EXPECT_EQ(first, 1u);
            EXPECT_EQ(first + uint64_t(count), total) << "protective entry";
        } else if (e[4] == 0xEF) {
            EXPECT_EQ(first, efi * 4) << "EFI entry";
        } else if (count > 1 && first == 0) { // not --mbr-force-bootable's stand-in
            EXPECT_EQ(uint64_t(count), total) << "partition 1 does not span the image";
        }
    }
}

// Every APM entry inside the image; the EFI entry at the EFI image.
void checkapm(const bytes& img, uint32_t efi)
{
    ASSERT_EQ(img[0], 'E');
    ASSERT_EQ(img[1], 'R');
    const uint32_t n = get32be(&img[2048 + 4]);
    for (uint32_t i = 1; i <= n; ++i) {
        const unsigned char* e = &img[2048 * i];
        ASSERT_EQ(e[0], 'P') << "entry " << i;
        EXPECT_EQ(get32be(e + 4), n);
        const uint32_t start = get32be(e + 8), count = get32be(e + 12);
        EXPECT_LE(uint64_t(start) + count, img.size() / 2048) << "entry " << i;
        const std::string type(reinterpret_cast<const char*>(e + 48));
        if (type == "Apple_HFS") {
            const unsigned char* v = &img[size_t(start) * 2048 + 1024];
            EXPECT_FALSE(v[0] == 'H' && v[1] == '+') << "the HFS+ tree's entry is kept";
            if (std::string(reinterpret_cast<const char*>(e + 16)) == "EFI") {
                EXPECT_EQ(start, efi);
            }
        }
    }
}

// The block after the ISO 9660 data: the volume space of the set at 32
// (counted from block 16) when there is one, else of the primary's.
uint32_t isoend(const bytes& img)
{
    if (img[32 * 2048] == 1 && memcmp(&img[32 * 2048 + 1], "CD001", 5) == 0)
        return 16 + get32(&img[32 * 2048 + 80]);
    return get32(&img[16 * 2048 + 80]);
}

bool have(const char* tool)
{
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A source tree with isolinux, an EFI image (zeros) and a GRUB
// configuration; the image that cmd (with %T for the tree and %O for the
// output) masters from it, or empty.
bytes master(const scratch& s, const std::string& cmd)
{
    const std::string t = s.dir + "/tree", o = s.dir + "/src.iso";
    const std::string mk = "mkdir -p '" + t + "/isolinux' '" + t + "/boot/grub' && cp " +
                           "/usr/lib/ISOLINUX/isolinux.bin '" + t + "/isolinux/' && " +
                           "head -c 1474560 /dev/zero > '" + t + "/boot/grub/efi.img' && " +
                           "echo 'set timeout=0' > '" + t + "/boot/grub/grub.cfg' && " +
                           // a Mac boot image: an HFS+ volume header at 1024
                           "{ head -c 1024 /dev/zero; printf 'H+'; head -c 700000 /dev/zero; }" +
                           " > '" + t + "/boot/grub/mac.img'";
    if (system(mk.c_str()) != 0)
        return {};
    std::string c = cmd;
    for (size_t p; (p = c.find("%T")) != std::string::npos;)
        c.replace(p, 2, "'" + t + "'");
    for (size_t p; (p = c.find("%O")) != std::string::npos;)
        c.replace(p, 2, "'" + o + "'");
    if (system((c + " >/dev/null 2>&1").c_str()) != 0)
        return {};
    return readall(o);
}

// The image served after adding n files with long names to the root: the
// root grows by some blocks and everything after it moves. *last is the
// highest first block of an added file.
bytes grown(openiso& iso, unsigned n, std::vector<std::unique_ptr<memsrc> >& keep,
            uint32_t* last = nullptr)
{
    std::vector<editableimg::file*> files;
    for (unsigned i = 0; i < n; ++i) {
        char id[48];
        snprintf(id, sizeof id, "A_LONG_GROWTH_FILE_NAME_%05u.DAT;1", i);
        keep.emplace_back(new memsrc(bytes(100 + i, 'x')));
        files.push_back(iso->root()->addfile(id, "2026-12-22T12:00:00Z", keep.back().get()));
        if (!files.back())
            return {};
    }
    if (last) {
        *last = 0;
        for (editableimg::file* f : files)
            *last = std::max(*last, f->firstlb());
    }
    return iso.read(0, iso->lbcnt());
}

struct layout {
    const char* name;
    const char* tool;
    std::string cmd;
    bool grub2, gpt, apm;
    bool identical; // served unedited, the image is the source byte for byte
    size_t entries = 1; // bootable catalog entries at least
};

void PrintTo(const layout& l, std::ostream* os)
{
    *os << l.name;
}

const std::string isohdpfx = "/usr/lib/ISOLINUX/isohdpfx.bin";
const std::string isolinux =
    " -b isolinux/isolinux.bin -c isolinux/boot.cat -boot-load-size 4 -boot-info-table"
    " -no-emul-boot";

const layout layouts[] = {
    {"isohybrid BIOS only", "xorriso",
     "xorriso -as mkisofs --norock -o %O -isohybrid-mbr " + isohdpfx + isolinux + " %T", false,
     false, false, true},
    {"isohybrid with EFI, GPT and APM", "xorriso",
     "xorriso -as mkisofs -r -J -joliet-long -o %O -isohybrid-mbr " + isohdpfx + isolinux +
         " -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat"
         " -isohybrid-apm-hfsplus %T",
     false, true, true, false},
    {"grub-mkrescue", "grub-mkrescue", "grub-mkrescue -o %O %T", true, true, true, false},
    // Three catalog entries: isolinux, EFI, and a Mac's HFS+ boot image
    // whose GPT entry is kept.
    {"three boot entries, one an HFS+ image", "xorriso",
     "xorriso -as mkisofs -r -o %O -isohybrid-mbr " + isohdpfx + isolinux +
         " -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat"
         " -eltorito-alt-boot -e boot/grub/mac.img -no-emul-boot -isohybrid-gpt-hfsplus %T",
     false, true, false, false, 3},
    // The EFI image as a partition after the volume, the El Torito entry
    // pointing into it.
    {"appended EFI partition", "xorriso",
     "xorriso -as mkisofs -r -o %O -isohybrid-mbr " + isohdpfx +
         " --mbr-force-bootable -append_partition 2 0xef %T/boot/grub/efi.img"
         " -appended_part_as_gpt" + isolinux +
         " -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot"
         " -isohybrid-gpt-basdat %T",
     false, true, false, false},
    // The same with a second descriptor set for a partition at block 16.
    {"partition offset 16 and appended EFI partition", "xorriso",
     "xorriso -as mkisofs -iso-level 3 -joliet -joliet-long -rational-rock -o %O"
     " -isohybrid-mbr " + isohdpfx +
         " --mbr-force-bootable -partition_offset 16 -append_partition 2"
         " C12A7328-F81F-11D2-BA4B-00A0C93EC93B %T/boot/grub/efi.img -appended_part_as_gpt" +
         isolinux + " -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot %T",
     false, true, false, false},
};

class hybrid : public ::testing::TestWithParam<layout> {};

TEST_P(hybrid, tablesfollowwhatmoved)
{
    const layout& l = GetParam();
    if (!have(l.tool) || access(isohdpfx.c_str(), R_OK) != 0)
        GTEST_SKIP() << l.tool << " and isolinux are needed";
    scratch s("sysarea");
    const bytes src = master(s, l.cmd);
    ASSERT_FALSE(src.empty()) << "mastering failed";
    {
        // Unedited, nothing moves: the tables are the source's, except the
        // HFS+ entries that are dropped.
        openiso iso(src, 2048);
        ASSERT_NE(iso.get(), nullptr);
        if (l.identical) {
            EXPECT_TRUE(iso.read(0, iso->lbcnt()) == src) << "unedited image differs";
        }
    }
    openiso iso(src, 2048);
    ASSERT_NE(iso.get(), nullptr);
    std::vector<std::unique_ptr<memsrc> > keep;
    uint32_t lastadded = 0;
    const bytes out = grown(iso, 150, keep, &lastadded);
    ASSERT_FALSE(out.empty());
    ASSERT_GT(out.size(), src.size());
    const std::vector<bootentry> before = catalog(src), after = catalog(out);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_GE(after.size(), l.entries) << "catalog entries lost";
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_GT(after[i].load, before[i].load) << "boot image " << i << " did not move";
    // The EFI image, in the tree or appended, has the source's bytes where
    // its entry now points.
    const uint32_t efi0 = efiload(src), efi1 = efiload(out);
    if (efi0 != 0) {
        const size_t n = 2880 * 512;
        ASSERT_LE(size_t(efi1) * 2048 + n, out.size());
        EXPECT_TRUE(bytes(&src[size_t(efi0) * 2048], &src[size_t(efi0) * 2048] + n) ==
                    bytes(&out[size_t(efi1) * 2048], &out[size_t(efi1) * 2048] + n))
            << "the EFI image is not where its entry points";
    }
    // Data appended after the volume (an EFI image after the last file of
    // the tree) stays after everything added.
    if (efi0 >= isoend(src)) {
        EXPECT_GT(efi1, lastadded) << "an addition went in after the appended partition";
    }
    // A descriptor set at block 32 for the partition at block 16 is kept:
    // its root, counted from block 16, is the image root's copy, of the
    // grown root's length, and its volume ends where the ISO data end.
    if (src[32 * 2048] == 1 && memcmp(&src[32 * 2048 + 1], "CD001", 5) == 0) {
        const size_t pvd = 32 * 2048, root = 16 * 2048 + 156;
        ASSERT_EQ(out[pvd], 1);
        const uint32_t lb = get32(&out[pvd + 158]) + 16;
        EXPECT_EQ(get32(&out[pvd + 166]), get32(&out[root + 10])) << "the partition root's length";
        ASSERT_LT(size_t(lb) * 2048, out.size());
        EXPECT_EQ(get32(&out[size_t(lb) * 2048 + 2]) + 16, lb) << "the partition root's self record";
        EXPECT_EQ(get32(&out[pvd + 80]) + 16, efiload(out)) << "the partition's volume space";
    }
    checkmbr(out, l.grub2);
    if (l.gpt) {
        checkgpt(out, efiload(out));
        // An HFS+ entry of the source at a boot image is kept, at its image.
        for (size_t i = 0; i < before.size(); ++i)
            if (hfsentry(src, uint64_t(before[i].load) * 4)) {
                EXPECT_TRUE(hfsentry(out, uint64_t(after[i].load) * 4))
                    << "the HFS+ boot image's entry is gone";
            }
    }
    if (l.apm)
        checkapm(out, efiload(out));
    // The edited image as a real disk tool reads it.
    if (l.gpt && have("sgdisk")) {
        const std::string path = s.dir + "/out.iso";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                    std::streamsize(out.size()));
        FILE* p = popen(("sgdisk -v '" + path + "' 2>&1").c_str(), "r");
        std::string said;
        char buf[512];
        while (p && fgets(buf, sizeof buf, p))
            said += buf;
        if (p)
            pclose(p);
        EXPECT_EQ(said.find("header CRC"), std::string::npos) << said;
        EXPECT_EQ(said.find("backup header"), std::string::npos) << said;
        if (l.grub2) {
            EXPECT_NE(said.find("No problems found"), std::string::npos) << said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(sysarea, hybrid, ::testing::ValuesIn(layouts));

// Hand-made MBRs on the fixture's image (L 2048): the layouts recognised
// follow the boot image and the image's size; anything else leaves the
// whole system area as the source has it.
struct mbrcase {
    const char* name;
    std::function<void(isofixture&)> write;
    bool patched;
};

void entry(unsigned char* mbr, int i, unsigned char type, uint32_t first, uint32_t count)
{
    unsigned char* e = mbr + 446 + 16 * i;
    e[0] = i == 0 ? 0x80 : 0;
    e[4] = type;
    le32(e + 8, first);
    le32(e + 12, count);
}

void isohybrid(isofixture& f)
{
    unsigned char* m = f.img.data();
    le32(m + 432, f.at.boot * 4);
    entry(m, 0, 0x17, 0, uint32_t(f.img.size() / 512));
    m[510] = 0x55, m[511] = 0xAA;
}

TEST(sysarea, handmadembrs)
{
    const mbrcase cases[] = {
        {"isohdpfx pointer and partition 1 spanning", isohybrid, true},
        {"GRUB pointer and protective entry",
         [](isofixture& f) {
             unsigned char* m = f.img.data();
             le32(m + 432, f.at.boot * 4 + 4);
             entry(m, 0, 0xEE, 1, uint32_t(f.img.size() / 512 - 1));
             m[510] = 0x55, m[511] = 0xAA;
         },
         true},
        {"no signature", [](isofixture& f) { isohybrid(f), f.img[511] = 0; }, false},
        {"an entry inside the system area stays, the rest follows",
         [](isofixture& f) { isohybrid(f), entry(f.img.data(), 1, 0x83, 7, 9); }, true},
        {"an entry past the image's end",
         [](isofixture& f) {
             isohybrid(f), entry(f.img.data(), 1, 0x83, uint32_t(f.img.size() / 512 - 8), 16);
         },
         false},
        {"an entry off a block boundary",
         [](isofixture& f) { isohybrid(f), entry(f.img.data(), 1, 0x83, f.at.boot * 4 + 1, 4); },
         false},
        {"an entry that starts inside the descriptor set",
         [](isofixture& f) { isohybrid(f), entry(f.img.data(), 1, 0x83, (f.at.pvd + 1) * 4, 4); },
         false},
        {"an entry whose status is neither 0x00 nor 0x80",
         [](isofixture& f) { isohybrid(f), f.img[446] = 0x12; }, false},
        {"partition 1 one sector short of the end",
         [](isofixture& f) { isohybrid(f), le32(&f.img[446 + 12], uint32_t(f.img.size() / 512 - 1)); },
         false},
        {"pointer one off: entries follow, pointer kept",
         [](isofixture& f) { isohybrid(f), le32(&f.img[432], f.at.boot * 4 + 1); }, true},
    };
    for (const geom& g : {g2k, g4k})
        for (const mbrcase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + name(g));
            isofixture f;
            f.p.bootsize = 9000;
            f.geometry(g.S, g.L).build();
            c.write(f);
            const bytes src = f.img;
            openiso iso(src, g.S);
            ASSERT_NE(iso.get(), nullptr);
            std::vector<std::unique_ptr<memsrc> > keep;
            const bytes out = grown(iso, 80, keep);
            ASSERT_FALSE(out.empty());
            const uint32_t boot = catalog(out, g.S)[0].load;
            ASSERT_GT(boot, f.at.boot) << "the boot image did not move";
            const bytes area(out.begin(), out.begin() + 16 * g.S);
            // The library says whether it keeps the tables up, and when
            // not, which entry it cannot place.
            const sysarea::description said =
                static_cast<editableimg_impl*>(iso.get())->systemarea().describe();
            const bool signature = src[510] == 0x55 && src[511] == 0xAA;
            EXPECT_EQ(said.kinds, signature ? IX_SA_MBR : IX_SA_OTHER);
            EXPECT_EQ(said.maintained, c.patched) << said.why;
            EXPECT_EQ(*said.why == 0, said.maintained) << said.why;
            if (!c.patched) {
                EXPECT_TRUE(area == bytes(src.begin(), src.begin() + 16 * g.S))
                    << "the system area is not the source's";
                EXPECT_TRUE(!signature || std::string(said.why).rfind(
                                              "kept as is, the disk view is not maintained: MBR entry ",
                                              0) == 0)
                    << said.why;
                continue;
            }
            const uint32_t was = get32(&src[432]);
            const bool pointer = was == f.at.boot * 4 || was == f.at.boot * 4 + 4;
            EXPECT_EQ(get32(&out[432]), pointer ? was + (boot - f.at.boot) * 4 : was);
            const unsigned char* e = &out[446];
            EXPECT_EQ(uint64_t(get32(e + 8)) + get32(e + 12), out.size() / 512)
                << "partition 1 does not reach the end";
            // Everything but the patched fields is the source's.
            bytes expect(src.begin(), src.begin() + 16 * g.S), got = area;
            memset(&expect[432], 0, 8), memset(&got[432], 0, 8);
            memset(&expect[446 + 12], 0, 4), memset(&got[446 + 12], 0, 4);
            EXPECT_TRUE(expect == got) << "other bytes of the system area changed";
        }
}

} // namespace

namespace {

// A UEFI entry pointing into data after the volume, in an image with no
// partition table: the data stays after everything added, where the entry
// points, and the edited image opens again.
TEST(sysarea, bootdataafterthevolumekept)
{
    isofixture f;
    f.build();
    const uint32_t V = f.at.volspace;
    bytes tail(3 * 2048);
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<unsigned char>(i * 7 + 3);
    f.img.insert(f.img.end(), tail.begin(), tail.end());
    unsigned char* c = f.catalog() + 64;
    c[0] = 0x91, c[1] = 0xEF, c[2] = 1;
    c[32] = 0x88, c[38] = 4;
    le32(c + 40, V + 1);
    std::vector<std::unique_ptr<memsrc> > keep;
    uint32_t last = 0;
    bytes out;
    {
        // Released before the edited image is opened: each fixture resets
        // the memory hooks when it goes.
        openiso iso(f.img, 2048);
        ASSERT_NE(iso.get(), nullptr);
        out = grown(iso, 40, keep, &last);
        ASSERT_EQ(out.size(), size_t(iso->lbcnt()) * 2048);
    }
    ASSERT_GE(out.size(), tail.size());
    EXPECT_TRUE(bytes(out.end() - std::ptrdiff_t(tail.size()), out.end()) == tail)
        << "the data after the volume is not at the end";
    const std::vector<bootentry> e = catalog(out);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].load, out.size() / 2048 - 2);
    EXPECT_GT(e[1].load, last);
    openiso again(out, 2048);
    EXPECT_NE(again.get(), nullptr) << "the edited image does not open again";
}


// An MBR over data after the volume (memtest86+'s: entry 1 of type 0x00
// from sector 0 to the volume's end, entry 2 of type 0xEF over an EFI
// image appended after it; xorriso's -append_partition without an
// isohybrid MBR: the same with type 0x83 and no boot code), with and
// without a UEFI catalog entry into the appended image: after the root
// grew, entry 1 spans the edited volume, entry 2 and the catalog entry
// name the appended data, which lies after everything added, the boot
// code's pointer names the default image, and the library says the
// area follows the edit.
TEST(sysarea, entriesoverthevolumeanddataafterit)
{
    struct appcase {
        const char* name;
        unsigned char type1;
        bool grub2, uefi;
    };
    const appcase cases[] = {
        {"memtest86+: GRUB's pointer, UEFI entry into the appended image", 0x00, true, true},
        {"-append_partition alone", 0x83, false, false},
        {"-append_partition, UEFI entry into it", 0x83, false, true},
    };
    for (const appcase& c : cases) {
        SCOPED_TRACE(c.name);
        isofixture f;
        f.build();
        const uint32_t V = f.at.volspace, T = 3;
        for (uint32_t i = 0; i < T * 2048; ++i)
            f.img.push_back(static_cast<unsigned char>(i * 7 + 3));
        unsigned char* m = f.img.data();
        if (c.grub2)
            le32(m + 432, f.at.boot * 4 + 4);
        entry(m, 0, c.type1, 0, V * 4);
        entry(m, 1, 0xEF, V * 4, T * 4);
        m[510] = 0x55, m[511] = 0xAA;
        if (c.uefi) {
            unsigned char* e = f.catalog() + 64;
            e[0] = 0x91, e[1] = 0xEF, e[2] = 1;
            e[32] = 0x88, e[38] = 4;
            le32(e + 40, V);
        }
        std::vector<std::unique_ptr<memsrc> > keep;
        uint32_t last = 0;
        openiso iso(f.img, 2048);
        ASSERT_NE(iso.get(), nullptr);
        const bytes out = grown(iso, 60, keep, &last);
        ASSERT_FALSE(out.empty());
        const uint32_t nv = uint32_t(out.size() / 2048) - T;
        ASSERT_GT(nv, last) << "an addition went in after the appended data";
        EXPECT_TRUE(bytes(out.end() - T * 2048, out.end()) == bytes(f.img.end() - T * 2048, f.img.end()))
            << "the data after the volume is not at the end";
        const unsigned char* e = &out[446];
        EXPECT_EQ(e[0], 0x80);
        EXPECT_EQ(get32(e + 8), 0u);
        EXPECT_EQ(get32(e + 12), nv * 4) << "entry 1 does not span the edited volume";
        EXPECT_EQ(get32(e + 16 + 8), nv * 4) << "entry 2 is not at the appended data";
        EXPECT_EQ(get32(e + 16 + 12), T * 4);
        const uint32_t boot = catalog(out)[0].load;
        ASSERT_GT(boot, f.at.boot) << "the boot image did not move";
        EXPECT_EQ(get64(&out[432]), c.grub2 ? uint64_t(boot) * 4 + 4 : 0u);
        if (c.uefi) {
            ASSERT_EQ(catalog(out).size(), 2u);
            EXPECT_EQ(catalog(out)[1].load, nv);
        }
        const sysarea::description said =
            static_cast<editableimg_impl*>(iso.get())->systemarea().describe();
        EXPECT_EQ(said.kinds, IX_SA_MBR);
        EXPECT_TRUE(said.maintained) << said.why;
        EXPECT_STREQ(said.why, "");
        EXPECT_EQ(static_cast<editableimg_impl*>(iso.get())->systemarea().after(), T);
    }
}

// A GPT entry that the library cannot place (the EFI image's start moved
// off a block boundary, or past the image's end; the CRCs made right):
// the whole system area is served as the source has it, and the library
// says which entry.
TEST(sysarea, unplacedgptentrykeepsthearea)
{
    const layout& l = layouts[1];
    if (!have(l.tool) || access(isohdpfx.c_str(), R_OK) != 0)
        GTEST_SKIP() << l.tool << " and isolinux are needed";
    scratch s("sysarea");
    const bytes made = master(s, l.cmd);
    ASSERT_FALSE(made.empty()) << "mastering failed";
    const uint64_t total = made.size() / 512;
    const unsigned char* efi = &made[get64(&made[512 + 72]) * 512 + 128];
    for (uint64_t start : {get64(efi + 32) + 1, total + 8}) {
        SCOPED_TRACE(start);
        bytes src = made;
        unsigned char* h = &src[512];
        unsigned char* b = &src[(total - 1) * 512];
        const size_t n = size_t(get32(h + 80)) * 128;
        unsigned char* e = &src[get64(h + 72) * 512];
        // Entry 2's start (the EFI image's entry).
        for (int k = 0; k < 8; ++k)
            e[128 + 32 + k] = static_cast<unsigned char>(start >> (8 * k));
        memcpy(&src[get64(b + 72) * 512], e, n);
        for (unsigned char* x : {h, b}) {
            le32(x + 88, crc32(e, n));
            le32(x + 16, 0);
            le32(x + 16, crc32(x, get32(x + 12)));
        }
        openiso iso(src, 2048);
        ASSERT_NE(iso.get(), nullptr);
        const sysarea::description said =
            static_cast<editableimg_impl*>(iso.get())->systemarea().describe();
        EXPECT_FALSE(said.maintained);
        EXPECT_EQ(std::string(said.why),
                  "kept as is, the disk view is not maintained: GPT entry 2, sectors " +
                      std::to_string(start) + "+" +
                      std::to_string(start < total ? get64(e + 128 + 40) + 1 - start : 0) +
                      ": covers nothing the library can place");
        std::vector<std::unique_ptr<memsrc> > keep;
        const bytes out = grown(iso, 150, keep);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(bytes(out.begin(), out.begin() + 16 * 2048) ==
                    bytes(src.begin(), src.begin() + 16 * 2048))
            << "the system area is not the source's";
    }
}

// A boot image replaced by name with contents of a length that is no
// whole number of sectors, smaller and bigger: every MBR, GPT and APM entry
// that started at the old image starts at the new contents and spans them
// whole (sectors of 512, APM blocks of 2048, rounded up); the GPT stays
// valid. The layouts of the EFI image as a file of the tree.
TEST(sysarea, replacedbootimagetakesitsentries)
{
    for (const layout& l : {layouts[1], layouts[2], layouts[3]}) {
        SCOPED_TRACE(l.name);
        if (!have(l.tool) || access(isohdpfx.c_str(), R_OK) != 0)
            GTEST_SKIP() << l.tool << " and isolinux are needed";
        scratch s("sysarea");
        const bytes src = master(s, l.cmd);
        ASSERT_FALSE(src.empty()) << "mastering failed";
        const std::string path = std::string(l.tool) == "grub-mkrescue" ? "" : "boot/grub/";
        for (size_t length : {size_t(1000000 + 100), size_t(5000000 + 300)}) {
            SCOPED_TRACE(length);
            openiso iso(src, 2048 | EDITABLEISO_EXTENDED);
            ASSERT_NE(iso.get(), nullptr);
            auto* root = static_cast<editableimgex*>(iso.get())->exroot();
            editableimgex::exdir* d = root;
            if (!path.empty())
                d = root->lookupdir("boot")->lookupdir("grub");
            ASSERT_NE(d, nullptr);
            memsrc contents(bytes(length, 0x3C));
            const uint32_t efi0 = efiload(src);
            ASSERT_NE(d->replacefile("efi.img", nullptr, &contents), nullptr);
            const bytes out = iso.read(0, iso->lbcnt());
            ASSERT_FALSE(out.empty());
            const uint32_t efi = efiload(out);
            ASSERT_NE(efi, efi0);
            ASSERT_LE(size_t(efi) * 2048 + length, out.size());
            EXPECT_EQ(out[size_t(efi) * 2048 + length - 1], 0x3C) << "the new contents";
            const uint64_t sectors = (length + 511) / 512, blocks = (length + 2047) / 2048;
            int seen = 0;
            for (int i = 0; i < 4; ++i) {
                const unsigned char* e = &src[446 + 16 * i];
                if (e[4] == 0 || e[4] == 0xEE || get32(e + 8) != efi0 * 4)
                    continue;
                const unsigned char* n = &out[446 + 16 * i];
                EXPECT_EQ(get32(n + 8), efi * 4) << "MBR entry " << i + 1;
                EXPECT_EQ(get32(n + 12), sectors) << "MBR entry " << i + 1;
                ++seen;
            }
            if (l.gpt) {
                checkgpt(out, efi);
                const unsigned char* h = &src[512];
                for (uint64_t i = 0; i < get32(h + 80); ++i) {
                    const unsigned char* e = &src[get64(h + 72) * 512 + i * 128];
                    if (get64(e + 32) != uint64_t(efi0) * 4)
                        continue;
                    const unsigned char* n = &out[get64(&out[512 + 72]) * 512 + i * 128];
                    EXPECT_EQ(get64(n + 32), uint64_t(efi) * 4) << "GPT entry " << i + 1;
                    EXPECT_EQ(get64(n + 40) + 1 - get64(n + 32), sectors) << "GPT entry " << i + 1;
                    ++seen;
                }
            }
            if (l.apm && src[0] == 'E' && src[1] == 'R') {
                for (uint32_t i = 1; i <= get32be(&src[2048 + 4]); ++i) {
                    if (get32be(&src[2048 * i + 8]) != efi0)
                        continue;
                    EXPECT_EQ(get32be(&out[2048 * i + 8]), efi) << "APM entry " << i;
                    EXPECT_EQ(get32be(&out[2048 * i + 12]), blocks) << "APM entry " << i;
                    ++seen;
                }
            }
            EXPECT_GT(seen, 0) << "no entry named the EFI image";
        }
    }
}


// The default boot image replaced by name: the MBR boot code's pointer
// names the new contents (isohdpfx and GRUB's boot_hybrid.img).
TEST(sysarea, replaceddefaultimagetakesthepointer)
{
    for (const layout& l : {layouts[0], layouts[2]}) {
        SCOPED_TRACE(l.name);
        if (!have(l.tool) || access(isohdpfx.c_str(), R_OK) != 0)
            GTEST_SKIP() << l.tool << " and isolinux are needed";
        scratch s;
        const bytes src = master(s, l.cmd);
        ASSERT_FALSE(src.empty()) << "mastering failed";
        openiso iso(src, 2048 | EDITABLEISO_EXTENDED);
        ASSERT_NE(iso.get(), nullptr);
        editableimgex::exdir* d = static_cast<editableimgex*>(iso.get())->exroot();
        const char* name = "isolinux.bin";
        if (l.grub2) {
            d = d->lookupdir("boot")->lookupdir("grub")->lookupdir("i386-pc");
            name = "eltorito.img";
        } else {
            d = d->lookupdir("isolinux");
        }
        ASSERT_NE(d, nullptr);
        memsrc contents(bytes(40000, 0x5D));
        ASSERT_NE(d->replacefile(name, nullptr, &contents), nullptr);
        const bytes out = iso.read(0, iso->lbcnt());
        ASSERT_FALSE(out.empty());
        ASSERT_NE(catalog(out)[0].load, catalog(src)[0].load);
        EXPECT_EQ(out[size_t(catalog(out)[0].load) * 2048 + 100], 0x5D) << "the new contents";
        checkmbr(out, l.grub2);
    }
}

} // namespace
