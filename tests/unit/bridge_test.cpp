// UDF bridges through the library's interfaces: served unedited byte for
// byte, edited by name in both trees (the edited image written out and read
// by 7z, pycdlib, udfinfo and isoinfo), refusals that change no block, and
// the image's UDF facts.
#include "filesrc.h"
#include "openex.h"
#include "udf_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace dravik {
namespace {

using udftest::run;
using udftest::source;
using udftest::tempdir;
typedef std::vector<unsigned char> bytes;

const char* const when = "2027-01-01T00:00:00Z";
const uint32_t extended = 2048 | EDITABLEISO_EXTENDED;
const uint32_t inspect2 = extended | EDITABLEISO_INSPECT | EDITABLEISO_INSPECT2;

// A reader of n zero bytes.
class zeros final : public datasrc {
public:
    explicit zeros(uint64_t len) : n(len) {}
    int64_t size() override { return int64_t(n); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        if (off > n || n - off < len)
            return false;
        memset(buf, 0, len);
        return true;
    }

private:
    uint64_t n;
};

// A source image opened in one mode; a refusalsrc where the mode inspects.
struct opened {
    opened(const std::string& path, uint32_t flags) : file(path), heard(&file), img(nullptr)
    {
        setmemfuns([](uint32_t n) { return malloc(n); }, free);
        datasrc* s = (flags & EDITABLEISO_INSPECT) ? static_cast<datasrc*>(&heard) : &file;
        img = create_editableiso(s, flags);
    }
    ~opened()
    {
        if (img)
            img->release();
    }
    editableimgex* ex() const { return static_cast<editableimgex*>(img); }
    // Blocks [lb, lb + n) as served; empty when a read fails.
    bytes read(uint32_t lb, uint32_t n) const
    {
        bytes b(size_t(n) * 2048);
        return img->getlbs(lb, n, b.data()) ? b : bytes();
    }
    // Writes the image to path, seeking over blocks of zeros.
    bool dump(const std::string& path) const
    {
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        bool ok = fd >= 0;
        const uint32_t n = img->lbcnt(), step = 256;
        bytes b(size_t(step) * 2048), zero(2048);
        for (uint32_t lb = 0; ok && lb < n; lb += step) {
            const uint32_t k = std::min(step, n - lb);
            ok = img->getlbs(lb, k, b.data()) != 0;
            for (uint32_t i = 0; ok && i < k; ++i)
                if (memcmp(&b[size_t(i) * 2048], zero.data(), 2048) != 0)
                    ok = pwrite(fd, &b[size_t(i) * 2048], 2048, off_t(lb + i) * 2048) == 2048;
        }
        ok = ok && ftruncate(fd, off_t(n) * 2048) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }

    filesrc file;
    refusalsrc heard;
    editableimg* img;
};

// The UDF tree of path extracted into dir by 7z, the boot catalog's view
// left out. Returns false when 7z fails.
bool udftree(const std::string& path, const std::string& dir)
{
    return run("7z x -y -o" + dir + " " + path + " >/dev/null && rm -rf '" + dir + "/[BOOT]'") == 0;
}

// Runs the readers' check of image against the host tree (udf_sources.py
// check), with the integrity descriptor's file and directory counts.
int readers(const std::string& image, const std::string& tree, uint32_t files, uint32_t dirs)
{
    return run("/usr/bin/python3 " EDITABLEISO_UDFSCRIPT " check " + image + " " + tree + " " +
               std::to_string(files) + " " + std::to_string(dirs));
}

ixudf factsof(const opened& o)
{
    ixudf u = {};
    EXPECT_EQ(1, static_cast<editableimgix2*>(o.img)->udf(&u));
    return u;
}

TEST(Bridge, UneditedServesTheSourceInEveryMode)
{
    for (const char* name : {"geniso", "win"})
        for (uint32_t flags : {uint32_t(2048), extended, inspect2,
                               uint32_t(extended | EDITABLEISO_SHARED)}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(flags));
            // The plain interface serves Rock Ridge areas as zeros.
            if (flags == 2048 && std::string(name) == "geniso")
                continue;
            const bytes src = udftest::readfile(source(name));
            opened o(source(name), flags);
            ASSERT_NE(nullptr, o.img);
            ASSERT_EQ(src.size() / 2048, o.img->lbcnt());
            EXPECT_TRUE(o.read(0, o.img->lbcnt()) == src);
        }
    // 4.5 GiB: its volume structures, at both ends.
    filesrc big(source("big"));
    opened o(source("big"), extended);
    ASSERT_NE(nullptr, o.img);
    const uint32_t n = o.img->lbcnt();
    ASSERT_EQ(uint64_t(big.size()) / 2048, n);
    for (uint32_t lb : {0u, n - 512}) {
        bytes want(512 * 2048);
        ASSERT_TRUE(big.read(uint64_t(lb) * 2048, want.data(), uint32_t(want.size())));
        EXPECT_TRUE(o.read(lb, 512) == want) << "blocks from " << lb;
    }
}

// genisoimage's bridge names the same data in both trees, the Windows-like
// one names most files in its UDF tree only, the big one holds a file of
// 4.5 GiB in several extents: after the addition each reader sees it, and
// both trees list what they held and it.
TEST(Bridge, AnAdditionAtTheRootIsInBothTrees)
{
    const std::string answer = "<unattend marker=\"ANSWER-MARKER-42\"/>\n";
    const struct {
        const char* name;
        uint32_t files, dirs;
        bool extract; // small enough to extract whole
    } cases[] = {{"geniso", 6, 4, true}, {"win", 5, 5, true}, {"big", 2, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tempdir();
        opened o(source(c.name), inspect2);
        ASSERT_NE(nullptr, o.img);
        memsrc data(bytes(answer.begin(), answer.end()));
        ASSERT_NE(nullptr, o.ex()->exroot()->addfilename("autounattend.xml", when, &data, nullptr));
        const ixudf u = factsof(o);
        EXPECT_EQ(c.files + 1, u.files);
        EXPECT_EQ(c.dirs, u.dirs);
        const std::string out = dir + "/out.iso";
        ASSERT_TRUE(o.dump(out));
        if (c.extract) {
            ASSERT_TRUE(udftree(source(c.name), dir + "/tree"));
            std::unique_ptr<FILE, int (*)(FILE*)> f(fopen((dir + "/tree/autounattend.xml").c_str(), "w"),
                                                    fclose);
            ASSERT_TRUE(f && fputs(answer.c_str(), f.get()) >= 0);
            f.reset();
            EXPECT_EQ(0, readers(out, dir + "/tree", c.files + 1, c.dirs));
        } else {
            // pycdlib reads the file by its UDF path; udfinfo counts it.
            EXPECT_EQ(0, run("/usr/bin/python3 -c \"import pycdlib, io, sys; i = pycdlib.PyCdlib(); "
                             "i.open(sys.argv[1]); b = io.BytesIO(); "
                             "i.get_file_from_iso_fp(b, udf_path='/autounattend.xml'); "
                             "sys.exit(b.getvalue() != sys.argv[2].encode())\" " +
                             out + " '" + answer + "'"));
            EXPECT_EQ(0, run("udfinfo " + out + " 2>&1 | grep -qx 'numfiles=3'"));
        }
        // The ISO 9660 tree (and the Joliet one where there is one) lists
        // what it held and the new file.
        for (const std::string& j : {std::string(""), std::string(" -J")}) {
            const std::string iso = "isoinfo -f" + j + " -i ";
            if (run(iso + source(c.name) + " >/dev/null 2>&1") != 0)
                continue; // no Joliet tree
            const std::string added = j.empty() ? "/AUTOUNAT.XML;1" : "/autounattend.xml";
            EXPECT_EQ(0, run("cd " + dir + " && " + iso + source(c.name) + " > a && " + iso + out +
                             " > b && (cat a; echo '" + added + "') | sort > a2 && sort b > b2 && "
                             "cmp -s a2 b2"))
                << c.name << j;
        }
        run("rm -rf " + dir);
    }
}

// Edits that grow the ISO 9660 root (moving every block after it), replace
// a boot image by name and remove and add in subdirectories: the UDF tree
// follows every move and holds every edit; the boot catalog's Load RBA
// names what the UDF tree names.
TEST(Bridge, EditsThatMoveEveryBlockAfterTheRoot)
{
    const std::string dir = tempdir();
    ASSERT_TRUE(udftree(source("geniso"), dir + "/tree"));
    opened o(source("geniso"), inspect2);
    ASSERT_NE(nullptr, o.img);
    editableimgex::exdir* root = o.ex()->exroot();
    std::vector<std::unique_ptr<memsrc>> data;
    auto put = [&](const std::string& path, const std::string& text) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(fopen((dir + "/tree/" + path).c_str(), "w"), fclose);
        EXPECT_TRUE(f && fputs(text.c_str(), f.get()) >= 0);
        data.emplace_back(new memsrc(bytes(text.begin(), text.end())));
        return data.back().get();
    };
    for (int k = 0; k < 60; ++k) {
        const std::string name = "a_longer_name_for_the_root_" + std::to_string(k) + ".txt";
        ASSERT_NE(nullptr, root->addfilename(name.c_str(), when, put(name, name + "\n"), nullptr));
    }
    ASSERT_NE(nullptr, root->replacefile("readme.txt", nullptr, put("readme.txt", "replaced\n")));
    editableimgex::exdir* sub = root->lookupdir("sub");
    ASSERT_NE(nullptr, sub);
    const char* why = "";
    ASSERT_EQ(1, sub->removefile("data.bin")) << (static_cast<editableimgix*>(o.img)->reason(&why), why);
    run("rm " + dir + "/tree/sub/data.bin");
    ASSERT_EQ(0, run("mkdir " + dir + "/tree/sub/newdir"));
    editableimgex::exdir* nd = sub->adddirname("newdir", when, nullptr);
    ASSERT_NE(nullptr, nd);
    ASSERT_NE(nullptr, nd->addfilename("inside.cfg", when, put("sub/newdir/inside.cfg", "in\n"), nullptr));
    // The boot image, replaced: the catalog and the UDF tree name the new
    // contents, which carry their boot info table.
    bytes boot = udftest::readfile(dir + "/tree/isolinux/isolinux.bin");
    ASSERT_FALSE(boot.empty());
    boot[100] ^= 0x5A;
    data.emplace_back(new memsrc(boot));
    editableimgex::exdir* isolinux = root->lookupdir("isolinux");
    ASSERT_NE(nullptr, isolinux);
    ASSERT_NE(nullptr, isolinux->replacefile("isolinux.bin", nullptr, data.back().get()));
    const std::string out = dir + "/out.iso";
    ASSERT_TRUE(o.dump(out));
    // What the ISO 9660 tree serves (the boot info table written in) is
    // what the UDF tree must name.
    ASSERT_EQ(0, run("isoinfo -R -i " + out + " -x /isolinux/isolinux.bin > " + dir +
                     "/tree/isolinux/isolinux.bin"));
    const bytes served = udftest::readfile(dir + "/tree/isolinux/isolinux.bin");
    ASSERT_EQ(boot.size(), served.size());
    EXPECT_EQ(boot[100], served[100]);
    EXPECT_EQ(0, readers(out, dir + "/tree", 6 + 60 + 1 - 1, 4 + 1));
    // The catalog's default entry loads the image's first sector.
    const bytes img = udftest::readfile(out);
    const uint32_t catalog = uint32_t(img[17 * 2048 + 71]) | uint32_t(img[17 * 2048 + 72]) << 8 |
                             uint32_t(img[17 * 2048 + 73]) << 16 | uint32_t(img[17 * 2048 + 74]) << 24;
    const unsigned char* e = &img[size_t(catalog) * 2048 + 32];
    const uint32_t rba = uint32_t(e[8]) | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
    EXPECT_EQ(0, memcmp(&img[size_t(rba) * 2048], served.data(), 2048));
    EXPECT_GT(rba, 291u) << "the boot image did not move";
    run("rm -rf " + dir);
}

// Each refused edit leaves every block as it was served before it.
TEST(Bridge, RefusalsChangeNoBlock)
{
    memsrc data(bytes(100, 'x'));
    {
        // The Windows-like layout's SETUP.EXE is in the UDF root only: the
        // addition is refused whole, in the ISO 9660 root too.
        opened o(source("win"), inspect2);
        ASSERT_NE(nullptr, o.img);
        const bytes before = o.read(0, o.img->lbcnt());
        EXPECT_EQ(nullptr, o.ex()->exroot()->addfilename("SETUP.EXE", when, &data, nullptr));
        const char* why = "";
        EXPECT_EQ(ix_exists, static_cast<editableimgix*>(o.img)->reason(&why)) << why;
        EXPECT_TRUE(o.read(0, o.img->lbcnt()) == before);
        // README.TXT is in the ISO 9660 root only: the UDF half, staged
        // first with its block taken, is given back.
        EXPECT_EQ(nullptr, o.ex()->exroot()->addfilename("readme.txt", when, &data, nullptr));
        EXPECT_EQ(ix_exists, static_cast<editableimgix*>(o.img)->reason(&why)) << why;
        EXPECT_EQ(before.size() / 2048, o.img->lbcnt());
        EXPECT_TRUE(o.read(0, o.img->lbcnt()) == before);
        EXPECT_EQ(5u, factsof(o).files);
        // A date the trees refuse.
        EXPECT_EQ(nullptr, o.ex()->exroot()->addfilename("x.txt", "2027-13-01T00:00:00Z", &data, nullptr));
        EXPECT_TRUE(o.read(0, o.img->lbcnt()) == before);
        EXPECT_NE(nullptr, o.ex()->exroot()->addfilename("x.txt", when, &data, nullptr));
    }
    for (uint32_t flags : {uint32_t(2048), uint32_t(extended | EDITABLEISO_SHARED)}) {
        SCOPED_TRACE(flags);
        opened o(source("geniso"), flags);
        ASSERT_NE(nullptr, o.img);
        const bytes before = o.read(0, o.img->lbcnt());
        if (flags == 2048) {
            EXPECT_EQ(nullptr, o.img->root()->addfile("NEW.TXT;1", when, &data));
            EXPECT_EQ(nullptr, o.img->root()->adddir("NEWDIR", when));
        } else {
            EXPECT_EQ(nullptr, o.ex()->exroot()->addfilename("new.txt", when, &data, nullptr));
            EXPECT_EQ(0, o.ex()->exroot()->removefile("readme.txt"));
        }
        EXPECT_TRUE(o.read(0, o.img->lbcnt()) == before);
    }
}

// A file of 1 GiB and more gets extents below 2^30 bytes: udfinfo reads
// the volume without an error, pycdlib finds the file's size.
TEST(Bridge, AFileOfMoreThan2GiBInSeveralExtents)
{
    const std::string dir = tempdir();
    opened o(source("win"), inspect2);
    ASSERT_NE(nullptr, o.img);
    const uint64_t n = (uint64_t(5) << 29) + 123; // 2.5 GiB and a bit
    zeros big(n);
    ASSERT_NE(nullptr, o.ex()->exroot()->addfilename("big.bin", when, &big, nullptr));
    const std::string out = dir + "/out.iso";
    ASSERT_TRUE(o.dump(out));
    EXPECT_EQ(0, run("udfinfo " + out + " >/dev/null 2>" + dir + "/err && ! test -s " + dir + "/err"));
    EXPECT_EQ(0, run("/usr/bin/python3 -c \"import pycdlib, sys; i = pycdlib.PyCdlib(); "
                     "i.open(sys.argv[1]); r = i.get_record(udf_path='/big.bin'); "
                     "sys.exit(r.get_data_length() != int(sys.argv[2]) or "
                     "len(r.alloc_descs) != 3)\" " + out + " " + std::to_string(n)));
    run("rm -rf " + dir);
}

TEST(Bridge, FactsTellTheRevisionAndWhatIsKept)
{
    opened w(source("win"), inspect2);
    ASSERT_NE(nullptr, w.img);
    ixudf u = factsof(w);
    EXPECT_EQ(0x0102, u.revision);
    EXPECT_EQ(IX_UDF_EDITED, u.flags);
    EXPECT_EQ(257u, u.partstart);
    EXPECT_EQ(66u, u.partblocks);
    opened s(source("win"), inspect2 | EDITABLEISO_SHARED);
    ASSERT_NE(nullptr, s.img);
    EXPECT_EQ(0u, factsof(s).flags);
    // Without INSPECT2, and for an image without a UDF volume.
    opened i(source("win"), extended | EDITABLEISO_INSPECT);
    ASSERT_NE(nullptr, i.img);
    EXPECT_EQ(0, static_cast<editableimgix2*>(i.img)->udf(&u));
    const std::string dir = tempdir();
    ASSERT_EQ(0, run("mkdir " + dir + "/t && genisoimage -quiet -o " + dir + "/plain.iso " + dir + "/t"));
    opened p(dir + "/plain.iso", inspect2);
    ASSERT_NE(nullptr, p.img);
    EXPECT_EQ(0, static_cast<editableimgix2*>(p.img)->udf(&u));
    const char* why = "";
    EXPECT_EQ(ix_notfound, static_cast<editableimgix*>(p.img)->reason(&why));
    run("rm -rf " + dir);
}

} // namespace
} // namespace dravik
