// The server's pool of edited images: one per edits file, at most a fixed
// number open, the same bytes and entity tag when an image closed to make
// room is opened again, and the right status for names that are not there
// or whose edits are refused.
#include "editor.h"
#include "pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct PoolTest : ::testing::Test {
    std::string dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/editiso-pool.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        write(dir + "/tree/docs/readme.txt", std::string(50000, 'r'));
        write(dir + "/tree/boot/loader.bin", std::string(2048, 'b'));
        const std::string cmd = "genisoimage -quiet -R -b boot/loader.bin -c boot/boot.cat "
                                "-no-emul-boot -boot-load-size 4 -o " +
                                dir + "/src.iso " + dir + "/tree";
        if (system(cmd.c_str()) != 0)
            GTEST_SKIP() << "genisoimage is needed (scripts/setup.sh)";
        for (const char* m : {"m1", "m2", "m3"}) {
            write(dir + "/machines/" + m + ".txt", std::string("seed of ") + m + "\n");
            write(dir + "/machines/" + m + ".edits", std::string("add /") + m + ".txt=" + m + ".txt\n");
        }
        write(dir + "/machines/broken.edits", "add /x.txt=missing.txt\n");
        write(dir + "/machines/notes.txt", "not an edits file\n");
        editiso::install_hooks();
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    static void write(const std::string& path, const std::string& text)
    {
        system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        std::ofstream(path) << text;
    }

    static std::vector<unsigned char> whole(editiso::pool& p, const std::string& name)
    {
        editiso::imageinfo info;
        std::string why;
        EXPECT_EQ(p.find(name, &info, &why), 0) << why;
        std::vector<unsigned char> bytes(info.size);
        EXPECT_TRUE(p.read(name, 0, bytes.size(), bytes.data()));
        return bytes;
    }

    std::shared_ptr<editiso::source> source()
    {
        std::string why;
        auto s = editiso::source::open(dir + "/src.iso", &why);
        EXPECT_TRUE(s) << why;
        return s;
    }
};

TEST_F(PoolTest, AtMostCapacityOpenAndTheSameBytesWhenOpenedAgain)
{
    editiso::pool p(source(), editiso::plan{}, dir + "/machines", 2);
    EXPECT_EQ(p.names(), (std::vector<std::string>{"broken", "m1", "m2", "m3"}));
    const std::vector<std::string> names = {"m1", "m2", "m3", ""};
    std::vector<std::vector<unsigned char>> first;
    std::vector<std::string> tags;
    for (const std::string& n : names) {
        first.push_back(whole(p, n));
        editiso::imageinfo info;
        std::string why;
        ASSERT_EQ(p.find(n, &info, &why), 0);
        tags.push_back(info.etag);
        EXPECT_LE(p.open_count(), 2u);
    }
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(first[i], first[j]) << names[i] << " and " << names[j];
            EXPECT_NE(tags[i], tags[j]);
        }
    // Round after round, each image closed and opened again in turn.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::vector<unsigned char> part(5000);
            const uint64_t at = 32768 + 17 * uint64_t(round);
            ASSERT_TRUE(p.read(names[i], at, part.size(), part.data()));
            EXPECT_TRUE(std::equal(part.begin(), part.end(), first[i].begin() + long(at)));
            EXPECT_EQ(whole(p, names[i]), first[i]);
            editiso::imageinfo info;
            std::string why;
            ASSERT_EQ(p.find(names[i], &info, &why), 0);
            EXPECT_EQ(info.etag, tags[i]);
            EXPECT_LE(p.open_count(), 2u);
        }
}

TEST_F(PoolTest, StatusOfNamesThatAreNotThereOrRefused)
{
    editiso::pool p(source(), editiso::plan{}, dir + "/machines", 2);
    struct scase {
        const char* name;
        int status;
    };
    const scase cases[] = {
        {"m1", 0}, {"nobody", 404}, {"notes", 404}, {"../machines/m1", 404},
        {".m1", 404}, {"m1.edits", 404}, {"broken", 500},
    };
    for (const scase& c : cases) {
        SCOPED_TRACE(c.name);
        editiso::imageinfo info;
        std::string why;
        EXPECT_EQ(p.find(c.name, &info, &why), c.status);
        if (c.status == 500) {
            EXPECT_NE(why.find("missing.txt"), std::string::npos) << why;
        }
    }
    editiso::imageinfo info;
    std::string why;
    ASSERT_EQ(p.find("m1", &info, &why), 0);
    unsigned char b[16];
    EXPECT_TRUE(p.read("m1", info.size - 16, 16, b));
    EXPECT_FALSE(p.read("m1", info.size - 15, 16, b)); // past the end
    EXPECT_FALSE(p.read("nobody", 0, 16, b));
    editiso::pool none(source(), editiso::plan{}, "", 2); // no edits directory
    EXPECT_EQ(none.find("m1", &info, &why), 404);
    EXPECT_EQ(none.find("", &info, &why), 0);
}

} // namespace
