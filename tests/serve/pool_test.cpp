// The server's pool of edited images: one per edits file, at most a fixed
// number open, the same bytes and entity tag when an image closed to make
// room is opened again, and the right status for names that are not there
// or whose edits are refused.
#include "editor.h"
#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <ctime>
#include <sys/stat.h>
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
        std::shared_ptr<editiso::image> img;
        std::string why;
        EXPECT_EQ(p.acquire(name, &img, &why), 0) << why;
        if (!img)
            return {};
        std::vector<unsigned char> bytes(img->info().size);
        EXPECT_TRUE(img->read(0, bytes.size(), bytes.data()));
        return bytes;
    }

    static std::string etag(editiso::pool& p, const std::string& name)
    {
        std::shared_ptr<editiso::image> img;
        std::string why;
        EXPECT_EQ(p.acquire(name, &img, &why), 0) << why;
        return img ? img->info().etag : "";
    }

    editiso::pool_options options(size_t max_images)
    {
        editiso::pool_options o;
        o.edits_dir = dir + "/machines";
        o.max_images = max_images;
        return o;
    }

    editiso::metrics count;
};

TEST_F(PoolTest, AtMostCapacityOpenAndTheSameBytesWhenOpenedAgain)
{
    editiso::pool p(dir + "/src.iso", editiso::plan{}, options(2), &count);
    EXPECT_EQ(p.names(), (std::vector<std::string>{"broken", "m1", "m2", "m3"}));
    const std::vector<std::string> names = {"m1", "m2", "m3", ""};
    std::vector<std::vector<unsigned char>> first;
    std::vector<std::string> tags;
    for (const std::string& n : names) {
        first.push_back(whole(p, n));
        tags.push_back(etag(p, n));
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
            std::shared_ptr<editiso::image> img;
            std::string why;
            ASSERT_EQ(p.acquire(names[i], &img, &why), 0);
            std::vector<unsigned char> part(5000);
            const uint64_t at = 32768 + 17 * uint64_t(round);
            ASSERT_TRUE(img->read(at, part.size(), part.data()));
            EXPECT_TRUE(std::equal(part.begin(), part.end(), first[i].begin() + long(at)));
            img.reset();
            EXPECT_EQ(whole(p, names[i]), first[i]);
            EXPECT_EQ(etag(p, names[i]), tags[i]);
            EXPECT_LE(p.open_count(), 2u);
        }
    EXPECT_GT(count.evictions, 0u);
}

// An image a response holds stays open past the limit, and serves the
// same bytes, while others are opened and closed around it.
TEST_F(PoolTest, AHeldImageIsNeverClosed)
{
    editiso::pool p(dir + "/src.iso", editiso::plan{}, options(1), &count);
    const std::vector<unsigned char> want = whole(p, "m1");
    std::shared_ptr<editiso::image> held;
    std::string why;
    ASSERT_EQ(p.acquire("m1", &held, &why), 0);
    const uint64_t opens = count.opens;
    for (const char* n : {"m2", "m3", "m2"})
        whole(p, n);
    std::vector<unsigned char> again(want.size());
    ASSERT_TRUE(held->read(0, again.size(), again.data()));
    EXPECT_EQ(again, want);
    std::shared_ptr<editiso::image> same;
    ASSERT_EQ(p.acquire("m1", &same, &why), 0);
    EXPECT_EQ(same, held) << "m1 was reopened while held";
    EXPECT_EQ(count.opens, opens + 3);
}

TEST_F(PoolTest, StatusOfNamesThatAreNotThereOrRefused)
{
    editiso::pool p(dir + "/src.iso", editiso::plan{}, options(2), &count);
    struct scase {
        const char* name;
        int status;
    };
    const scase cases[] = {
        {"m1", 0}, {"nobody", 404}, {"notes", 404}, {"../machines/m1", 404},
        {".m1", 404}, {"m1.edits", 404}, {"broken", 404},
    };
    for (const scase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<editiso::image> img;
        std::string why;
        EXPECT_EQ(p.acquire(c.name, &img, &why), c.status);
        if (std::string(c.name) == "broken") {
            EXPECT_NE(why.find("missing.txt"), std::string::npos) << why;
        }
    }
    std::string why;
    EXPECT_NE(p.check("broken", &why), 0);
    EXPECT_EQ(p.check("m1", &why), 0) << why;
    std::shared_ptr<editiso::image> img;
    ASSERT_EQ(p.acquire("m1", &img, &why), 0);
    unsigned char b[16];
    EXPECT_TRUE(img->read(img->info().size - 16, 16, b));
    EXPECT_FALSE(img->read(img->info().size - 15, 16, b)); // past the end
    editiso::pool none(dir + "/src.iso", editiso::plan{}, editiso::pool_options{}, &count);
    EXPECT_EQ(none.acquire("m1", &img, &why), 404);
    EXPECT_EQ(none.acquire("", &img, &why), 0);
}

// An input changed, or an edits file changed or deleted, ends the image
// made from it: reads of a lease taken before fail from then on (never a
// byte of the new version under the old one), and the next lease is a new
// image with a new tag, or 404.
TEST_F(PoolTest, ChangedInputsEndTheImage)
{
    editiso::pool p(dir + "/src.iso", editiso::plan{}, options(0), &count);
    struct ccase {
        const char* what;
        std::string file, text;
        int status; // of the next lease
    };
    const ccase cases[] = {
        {"a local file rewritten in place, same size", dir + "/machines/m1.txt", "SEED OF M1\n", 0},
        {"a local file grown", dir + "/machines/m2.txt", "seed of m2, longer now\n", 0},
        {"an edits file changed", dir + "/machines/m3.edits", "add /other.txt=m3.txt\n", 0},
        {"an edits file deleted", dir + "/machines/m1.edits", "", 404},
    };
    for (const ccase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.file.substr(c.file.rfind('/') + 2, 1);
        std::shared_ptr<editiso::image> old;
        std::string why;
        ASSERT_EQ(p.acquire("m" + name, &old, &why), 0) << why;
        unsigned char b[2048];
        ASSERT_TRUE(old->read(0, sizeof b, b));
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr); // a modification time of its own
        if (c.status == 404)
            std::remove(c.file.c_str());
        else
            write(c.file, c.text);
        EXPECT_FALSE(old->read(0, sizeof b, b));
        std::shared_ptr<editiso::image> now;
        EXPECT_EQ(p.acquire("m" + name, &now, &why), c.status) << why;
        if (c.status == 0) {
            EXPECT_NE(now->info().etag, old->info().etag);
            EXPECT_TRUE(now->read(0, sizeof b, b));
        }
    }
    EXPECT_EQ(count.input_changes, 4u);
}

// Local files are examined without blocking: a FIFO or a device is refused
// (a read of it would block), so is a file outside the allowed root.
TEST_F(PoolTest, LocalFilesMustBeRegularAndInsideTheRoot)
{
    ASSERT_EQ(mkfifo((dir + "/machines/fifo").c_str(), 0600), 0);
    write(dir + "/machines/f.edits", "add /f.txt=fifo\n");
    write(dir + "/machines/d.edits", "add /d.txt=/dev/zero\n");
    write(dir + "/outside.txt", "secret\n");
    write(dir + "/machines/o.edits", "add /o.txt=../outside.txt\n");
    write(dir + "/machines/t.edits", "add-tree /t=tree\n");
    write(dir + "/machines/tree/ok.txt", "fine\n");
    ASSERT_EQ(mkfifo((dir + "/machines/tree/pipe").c_str(), 0600), 0); // a FIFO inside a tree
    editiso::pool_options o = options(0);
    char* real = realpath(o.edits_dir.c_str(), nullptr);
    o.files_root = real;
    free(real);
    editiso::pool p(dir + "/src.iso", editiso::plan{}, o, &count);
    for (const char* n : {"f", "d", "o", "t"}) {
        SCOPED_TRACE(n);
        std::shared_ptr<editiso::image> img;
        std::string why;
        EXPECT_EQ(p.acquire(n, &img, &why), 404);
        EXPECT_FALSE(why.empty());
    }
    std::shared_ptr<editiso::image> img;
    std::string why;
    EXPECT_EQ(p.acquire("m1", &img, &why), 0) << why;
}

// The images of one family are sealed, and read from many threads at once
// (no lock) they give the bytes one thread reads, while another thread
// opens and closes images of the same family.
TEST_F(PoolTest, SealedImagesReadInParallel)
{
    editiso::pool p(dir + "/src.iso", editiso::plan{}, options(0), &count);
    const std::vector<std::string> names = {"m1", "m2", "m3"};
    std::vector<std::vector<unsigned char>> want;
    std::vector<std::shared_ptr<editiso::image>> held;
    for (const std::string& n : names) {
        want.push_back(whole(p, n));
        std::shared_ptr<editiso::image> img;
        std::string why;
        ASSERT_EQ(p.acquire(n, &img, &why), 0);
        EXPECT_TRUE(img->parallel()) << n << " was not sealed";
        held.push_back(img);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng{unsigned(t)};
            std::vector<unsigned char> buf(70000);
            for (int k = 0; k < 300; ++k) {
                const size_t i = rng() % held.size();
                const size_t len = 1 + rng() % buf.size();
                const uint64_t at = rng() % (want[i].size() - len);
                if (!held[i]->read(at, len, buf.data()) ||
                    !std::equal(buf.begin(), buf.begin() + long(len), want[i].begin() + long(at)))
                    ++wrong;
            }
        });
    for (int k = 0; k < 20; ++k) { // opens and closes around the reads
        std::string why;
        std::shared_ptr<editiso::image> img;
        EXPECT_EQ(p.acquire(k % 2 ? "" : "broken", &img, &why), k % 2 ? 0 : 404);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
