// Edits of UDF bridges checked by real readers: each edited volume is
// composed into a whole image (source blocks, the volume's regenerated
// blocks, the added data where the test's allocator put it, after the
// volume), and 7z, pycdlib (udf_path) and udfinfo must see the source's
// tree with the edit made. Refused edits leave every block as it was.
#include "udf/edit.h"
#include "udf/fentry.h"
#include "udf/fid.h"
#include "udf/loader.h"
#include "udf/writer.h"
#include "udf_fixture.h"

#include "filesrc.h"

#include <gtest/gtest.h>
#include <set>
#include <stdio.h>

namespace {

using namespace dravik;
using namespace dravik::udf;
using namespace dravik::udftest;

std::vector<byte> text(const std::string& s) { return std::vector<byte>(s.begin(), s.end()); }
// A repeatable content that is not all zeros: compose leaves a run of zeros as a hole, so zeros
// would not show that the bytes were written. Seed 1 begins 2, 18, 34, 51, since (0 + 17) >> 3 is
// 2 and (131 + 17) >> 3 is 18.
std::vector<byte> pattern(size_t n, unsigned seed)
{
    std::vector<byte> b(n);
    for (size_t k = 0; k < n; ++k)
        b[k] = byte((k * 131 + seed * 17) >> 3);
    return b;
}

// The function returns void because a failing ASSERT returns from it without a value. An empty b
// still creates the file, so that the host tree counts it; the write is skipped because data() of
// an empty vector may be null.
void writehost(const std::string& path, const std::vector<byte>& b)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!b.empty())
        fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// One source loaded for editing, its tree extracted on the host (by 7z,
// the reader under test agreeing with the source first), an allocator
// after its end and the data added so far.
class UdfEdit : public ::testing::Test {
protected:
    // The order matters: the allocator starts at v.lbcnt(), which is known once the volume is
    // loaded, and the editor works on that same v and alloc. src stays open after loading because
    // check() composes the unchanged blocks from it.
    void open(const char* name)
    {
        path = source(name);
        src.reset(new filesrc(path));
        ASSERT_TRUE(loadvolume(src.get(), &v, &r)) << r.why;
        alloc.reset(new appendalloc(v.lbcnt()));
        ed.reset(new editor(&v, alloc.get()));
        dir = tempdir();
        tree = dir + "/tree";
        // 7z shows the boot images of a bootable disc as a directory [BOOT] that is not in the
        // volume's tree, so it is deleted before the tree serves as the expected result. The
        // quotes keep the shell from reading the brackets as a pattern.
        ASSERT_EQ(run("7z x -y -o" + tree + " " + path + " >/dev/null && rm -rf '" + tree +
                      "/[BOOT]'"),
                  0);
    }
    // Runs after a failed test too. dir is still empty when open() stopped before making it, and
    // then there is nothing to delete.
    void TearDown() override
    {
        if (!dir.empty())
            run("rm -rf " + dir);
    }
    // Gives a node's index, not a reference, so the result stays usable when an edit adds nodes
    // and the vector moves. A missing path fails the test but lets it go on with the root, because
    // lookup writes n on success alone.
    uint32_t at(const std::string& p)
    {
        uint32_t n = v.root;
        EXPECT_TRUE(lookup(v, p, &n)) << p;
        return n;
    }
    // The data is placed first because the editor wants the finished runs, and their bytes must
    // add up to b.size(). The runs stay in files for compose, and the host file is written last,
    // once the edit is known to have been made.
    void addfile(const std::string& d, const std::string& name, const std::vector<byte>& b)
    {
        files.push_back(place(alloc.get(), b, v.L));
        uint32_t n;
        const char* why = nullptr;
        ASSERT_TRUE(ed->addfile(at(d), name, when(), files.back().runs, b.size(), &n, &why))
            << name << ": " << why;
        // With d empty the path is tree/name; with "sub/deep" it is tree/sub/deep/name.
        writehost(tree + "/" + (d.empty() ? "" : d + "/") + name, b);
    }
    // The readers' verdict on the composed image, its counts those of the
    // host tree (the root counted among the directories); then the image
    // loads again, to the same blocks and counts, each entry's unique ID
    // its own and below the next one, each directory's link count one
    // for its name and one for each subdirectory.
    void check()
    {
        // The outside readers judge the image before the project's own loader does, so an error
        // that loader and writer share can still be caught.
        const std::string out = dir + "/out.iso";
        ASSERT_TRUE(compose(src.get(), v, files, out));
        // The $(...) parts are expanded by the shell that run() starts, so the files are counted
        // at the moment of the check, after the test's changes to the host tree.
        const std::string counts = "$(find " + tree + " -type f | wc -l) $(find " + tree +
                                   " -type d | wc -l)";
        EXPECT_EQ(run("/usr/bin/python3 " EDITABLEISO_UDFSCRIPT " check " + out + " " + tree + " " +
                      counts),
                  0);
        filesrc again(out);
        volume w;
        ASSERT_TRUE(loadvolume(&again, &w, &r)) << r.why;
        // The composed image is longer than the source, so the loader looks for anchors at another
        // end. An anchor that both volumes have is still compared, and any other block that one
        // side lacks shows up as a difference.
        auto mine = snapshot(v);
        const auto theirs = snapshot(w);
        for (const descblock& a : v.anchors) // no longer at the volume's end
            if (!theirs.count(a.lb))
                mine.erase(a.lb);
        EXPECT_EQ(firstdiff(theirs, mine), "");
        EXPECT_EQ(w.nextuid, v.nextuid);
        // The sum is made in signed 64 bits, since freedelta is a signed change: a volume loaded
        // with 10 free blocks and a delta of -3 must reload with 7.
        EXPECT_EQ(w.free0, uint32_t(int64_t(v.free0) + v.freedelta));
        EXPECT_EQ(w.size0, w.plen);
        EXPECT_EQ(w.files, v.files);
        EXPECT_EQ(w.dirs, v.dirs);
        std::set<uint64_t> uids;
        for (const node& n : w.nodes) {
            // A file entry and an extended file entry keep the unique ID at different offsets, so
            // the tag identifier in the first two bytes picks the form.
            const uint64_t uid = get64(&n.head[entryformof(get16(&n.head[0]))->uniqueid()]);
            // The root, told by its ICB, is left out of the uniqueness and range tests.
            if (n.icb != w.nodes[w.root].icb) {
                EXPECT_TRUE(uids.insert(uid).second) << uid;
                EXPECT_LT(uid, w.nextuid);
            }
            if (!n.dir)
                continue;
            for (const fidrec& f : n.fids) // UDF 2.3.4.3: the entry's unique ID in the ICB
                if (f.child != fidrec::none) {
                    const node& c = w.nodes[f.child];
                    // The six bytes of implementation use in a long allocation descriptor are two
                    // of flags and then four of unique ID. Hence the + 2, and hence the comparison
                    // with the low 32 bits of the entry's 64-bit ID.
                    EXPECT_EQ(get32(&f.raw[fid::icb + longad::impuse + 2]),
                              uint32_t(get64(&c.head[entryformof(get16(&c.head[0]))->uniqueid()])));
                }
            unsigned subdirs = 0;
            for (const fidrec& f : n.fids)
                subdirs += f.child != fidrec::none && w.nodes[f.child].dir;
            // Each subdirectory points back at its parent, which makes one link. A directory with
            // two subdirectories must say 3, and one without any says 1.
            EXPECT_EQ(get16(&n.head[fileentry::links]), subdirs + 1u);
        }
    }

    std::string path, dir, tree;
    // Members are destroyed in reverse order, so the editor and the allocator go before the volume
    // and the source they were set up on.
    std::unique_ptr<filesrc> src;
    volume v;
    refusal r;
    std::unique_ptr<appendalloc> alloc;
    std::unique_ptr<editor> ed;
    std::vector<filedata> files;
};

TEST_F(UdfEdit, AutounattendAtTheRootOfAWindowsLikeLayout)
{
    open("win");
    const uint32_t files0 = v.files, dirs0 = v.dirs;
    const uint64_t uid0 = v.nextuid;
    addfile("", "autounattend.xml", text("<unattend>marker 7f3a</unattend>\n"));
    EXPECT_EQ(v.files, files0 + 1);
    EXPECT_EQ(v.dirs, dirs0);
    // A new entry uses up one unique ID. The counts are compared here as well as in check(), which
    // would not notice an edit that kept v and the image equal but wrong by the same amount.
    EXPECT_EQ(v.nextuid, uid0 + 1);
    check();
}

TEST_F(UdfEdit, IntoSubdirectoriesOldAndNew)
{
    open("geniso");
    addfile("sub/deep", "new.txt", text("deep and new\n"));
    uint32_t n;
    const char* why = nullptr;
    // The host tree gets the same directory by mkdir right after, since the readers compare the
    // two. The index in n is not used: later calls find the new directory by its path, which tests
    // the lookup of added names too.
    ASSERT_TRUE(ed->adddir(at("sub"), "newdir", when(), &n, &why)) << why;
    run("mkdir " + tree + "/sub/newdir");
    addfile("sub/newdir", "inner.bin", pattern(5000, 1));
    ASSERT_TRUE(ed->adddir(at("sub/newdir"), "empty", when(), &n, &why)) << why;
    run("mkdir " + tree + "/sub/newdir/empty");
    check();
}

TEST_F(UdfEdit, ADirectoryOutgrowsItsBlock)
{
    open("win");
    // A name here has 51 or 52 characters, so its identifier takes at least 38 + 52 bytes, padded
    // to 92. Forty of them need at least 3680 bytes, more than the 2048 of one block.
    for (int k = 0; k < 40; ++k)
        addfile("sources", "a rather long file name to fill the block, number " + std::to_string(k),
                text(std::to_string(k)));
    // The reference is taken after the last edit, because an edit can move the directory or the
    // vectors behind it.
    const extent& e = v.nodes[at("sources")].exts.at(0);
    EXPECT_GT(e.bytes(), v.L); // moved to a run of its own
    // Positions in an extent count from the partition's start, so pstart is added before the
    // comparison. A block at or past v.N lies beyond the source, where the allocator hands out
    // blocks.
    EXPECT_GE(e.pos + v.pstart, v.N);
    check();
}

TEST_F(UdfEdit, ReplaceAFilesData)
{
    open("win");
    // 6155 bytes: three full blocks and a fourth that holds 11, so the short last block is tested
    // too.
    const std::vector<byte> b = pattern(3 * 2048 + 11, 2);
    files.push_back(place(alloc.get(), b, v.L));
    const char* why = nullptr;
    ASSERT_TRUE(ed->replace(at("sources/install.wim"), files.back().runs, b.size(), when(), &why))
        << why;
    writehost(tree + "/sources/install.wim", b);
    check();
}

TEST_F(UdfEdit, RemoveAFile)
{
    open("geniso");
    const uint32_t files0 = v.files;
    const char* why = nullptr;
    ASSERT_TRUE(ed->remove(v.root, "readme.txt", &why)) << why;
    run("rm " + tree + "/readme.txt");
    EXPECT_EQ(v.files, files0 - 1);
    // out starts at 0 and nothing was taken, so giving back one block makes it -1. The blocks of
    // the file's data are not given back, or the count would be lower.
    EXPECT_EQ(alloc->out, -1); // its entry's block given back
    EXPECT_EQ(v.freedelta, 1);
    check();
}

TEST_F(UdfEdit, AFreedBlockIsFreeUntilTakenAgain)
{
    open("geniso");
    const char* why = nullptr;
    ASSERT_TRUE(ed->remove(at("sub"), "data.bin", &why)) << why;
    run("rm " + tree + "/sub/data.bin");
    ASSERT_EQ(alloc->given.size(), 1u);
    // Kept before the next edit, since take() removes the block from given when it hands it out.
    const uint32_t freed = alloc->given[0];
    alloc->reuse = true;
    // 27 bytes need one block, and place() asks before the editor does. The data therefore gets
    // the freed block, and the new entry, finding given empty, gets one from next.
    addfile("sub", "again.txt", text("in the freed entry's block\n"));
    EXPECT_EQ(v.nodes[at("sub/again.txt")].exts.at(0).pos + v.pstart, freed); // its data there
    // The removal counted one block free and the data on it counts one used again. The new entry
    // lies past the old volume and does not change the number.
    EXPECT_EQ(v.freedelta, 0);
    check();
}

TEST_F(UdfEdit, OneFreedBlockIsNotGivenTwice)
{
    // The freed block named as the data and taken for the entry too.
    open("geniso");
    const char* why = nullptr;
    ASSERT_TRUE(ed->remove(v.root, "readme.txt", &why)) << why;
    // Taken after the removal: the refused edit must leave the volume as the removal left it, not
    // as it was loaded.
    const auto before = snapshot(v);
    alloc->reuse = true;
    const uint32_t freed = alloc->given.at(0);
    uint32_t n;
    // The data names the freed block directly, without place(), so the allocator still has it in
    // given and hands it out again for the entry. The editor has to notice that its own new block
    // overlaps the data.
    EXPECT_FALSE(ed->addfile(v.root, "twice", when(), {placed{freed, 10}}, 10, &n, &why));
    EXPECT_STREQ(why, "the blocks given for the volume are not free in its partition");
    EXPECT_EQ(firstdiff(snapshot(v), before), "");
    // The refused edit took one block and gave it back, which returns out to the -1 of the
    // removal.
    EXPECT_EQ(alloc->out, -1);
    EXPECT_EQ(v.freedelta, 1);
}

TEST_F(UdfEdit, AFileOf1GiBAndMoreAsSeveralExtents)
{
    // 1.5 GiB of zeros: holes in the composed image, nothing extracted.
    open("win");
    // 3 << 29 is 1 610 612 736 bytes, or 786 432 blocks of 2048.
    const uint64_t size = uint64_t(3) << 29;
    uint32_t first;
    // The blocks are taken directly because place() would need the whole 1.5 GiB in memory. The
    // next line takes them off the count, as place() does, because data belongs to the caller.
    ASSERT_TRUE(alloc->take(uint32_t(size / v.L), &first));
    alloc->out -= size / v.L;
    filedata d;
    d.runs = splitdata(first, size, v.L);
    // A run must stay below 2^30 bytes, so one run cannot hold the file and two can.
    ASSERT_EQ(d.runs.size(), 2u);
    uint32_t n;
    const char* why = nullptr;
    ASSERT_TRUE(ed->addfile(v.root, "install.esd", when(), d.runs, size, &n, &why)) << why;
    const std::string out = dir + "/big.iso";
    // No file data is passed: compose extends the image to v.lbcnt() blocks, and the data's blocks
    // read as zeros.
    ASSERT_TRUE(compose(src.get(), v, std::vector<filedata>(), out));
    EXPECT_EQ(run("udfinfo " + out + " | grep -qx numfiles=" + std::to_string(v.files)), 0);
    // The reader must see one file of the full length with two allocation descriptors; python
    // turns the answer into the exit status that run() returns.
    EXPECT_EQ(run("/usr/bin/python3 -c \"import pycdlib,sys; i=pycdlib.PyCdlib(); i.open('" + out +
                  "'); r=i.get_record(udf_path='/install.esd'); "
                  "sys.exit(0 if r.get_data_length()==" + std::to_string(size) +
                  " and len(r.alloc_descs)==2 else 1)\""),
              0);
}

// Adds file name at the root, of size bytes on the runs data.
bool addatroot(editor& e, volume& vol, const char* name, const std::vector<placed>& data,
               uint64_t size, const char** why)
{
    uint32_t n;
    return e.addfile(vol.root, name, when(), data, size, &n, why);
}

// Adds directory "d" at the root with the allocator taking from next on
// (0: refusing every take).
bool adddirfrom(editor& e, volume& vol, appendalloc& a, uint32_t next, const char** why)
{
    uint32_t n;
    // next is put back afterwards so that the following rows of the table start from the same
    // allocator. give() lowers out but does not move next.
    const uint32_t was = a.next;
    a.refuse = next == 0;
    a.next = next ? next : was;
    const bool ok = e.adddir(vol.root, "d", when(), &n, why);
    a.refuse = false;
    a.next = was;
    return ok;
}

TEST_F(UdfEdit, RefusedEditsLeaveEveryBlockAsItWas)
{
    open("geniso");
    const auto before = snapshot(v);
    // Ten bytes on a block well past those the allocator hands out next, so that data and new
    // entries do not collide. The run is not taken through alloc, so out must stay 0 throughout.
    const std::vector<placed> one = {placed{v.lbcnt() + 100, 10}};
    typedef std::vector<placed> runs;
    // The lambdas capture nothing, which lets them convert to the plain function pointer; what
    // they need comes in as arguments.
    struct row {
        const char* name;
        bool (*edit)(editor&, volume&, appendalloc&, const runs&, const char**);
        const char* why;
    } table[] = {
        {"existing name", [](editor& e, volume& vol, appendalloc&, const runs& d, const char** w) {
             return addatroot(e, vol, "readme.txt", d, 10, w);
         }, "the directory holds that name already"},
        {"name differing in case", [](editor& e, volume& vol, appendalloc&, const runs& d, const char** w) {
             return addatroot(e, vol, "README.TXT", d, 10, w);
         }, "the directory holds that name already"},
        {"not UTF-8", [](editor& e, volume& vol, appendalloc&, const runs& d, const char** w) {
             return addatroot(e, vol, "bad\xff", d, 10, w);
         }, "a name that is empty, not UTF-8 of the Basic Multilingual Plane, or too long"},
        {"size not the runs'", [](editor& e, volume& vol, appendalloc&, const runs& d, const char** w) {
             return addatroot(e, vol, "x", d, 11, w);
         }, "the runs of data do not hold the file's size"},
        {"run before the partition", [](editor& e, volume& vol, appendalloc&, const runs&, const char** w) {
             return addatroot(e, vol, "x", runs{placed{20, 10}}, 10, w);
         }, "a run of data that is empty, of 2^30 bytes or more, not whole blocks before the last, "
            "or outside the partition"},
        {"run on blocks not free", [](editor& e, volume& vol, appendalloc&, const runs&, const char** w) {
             // Block pstart + 1 is inside the partition but already in use, unlike block 20 in the
             // row before, which lies outside it.
             return addatroot(e, vol, "x", runs{placed{vol.pstart + 1, 10}}, 10, w);
         }, "the data lies on blocks the partition does not count free"},
        {"no room", [](editor& e, volume& vol, appendalloc& a, const runs& d, const char** w) {
             a.refuse = true;
             const bool ok = addatroot(e, vol, "x", d, 10, w);
             // Reset within the row, because the rows share one allocator.
             a.refuse = false;
             return ok;
         }, "no room for the volume's new blocks"},
        {"no room for a directory", [](editor& e, volume& vol, appendalloc& a, const runs&, const char** w) {
             return adddirfrom(e, vol, a, 0, w);
         }, "no room for the volume's new blocks"},
        {"blocks given inside the partition", [](editor& e, volume& vol, appendalloc& a, const runs&, const char** w) {
             return adddirfrom(e, vol, a, vol.pstart + 2, w);
         }, "the blocks given for the volume are not free in its partition"},
        {"blocks given before the partition", [](editor& e, volume& vol, appendalloc& a, const runs&, const char** w) {
             return adddirfrom(e, vol, a, 100, w);
         }, "the blocks given for the volume lie outside its partition"},
        {"into a file", [](editor& e, volume& vol, appendalloc&, const runs& d, const char** w) {
             uint32_t f, n;
             // If find failed, the row would also return false, but w would stay null and the
             // comparison of the reason would fail. A missing name therefore cannot pass for the
             // refusal.
             return e.find(vol.root, "readme.txt", &f) && e.addfile(f, "x", when(), d, 10, &n, w);
         }, "not a directory of the volume"},
        {"remove a directory", [](editor& e, volume& vol, appendalloc&, const runs&, const char** w) {
             return e.remove(vol.root, "sub", w);
         }, "a directory is not removed"},
        {"remove a missing name", [](editor& e, volume& vol, appendalloc&, const runs&, const char** w) {
             return e.remove(vol.root, "absent", w);
         }, "no such name in the directory"},
        {"replace a directory", [](editor& e, volume& vol, appendalloc&, const runs& d, const char** w) {
             uint32_t s;
             return e.find(vol.root, "sub", &s) && e.replace(s, d, 10, when(), w);
         }, "not a file of the volume"},
    };
    // The rows run one after another on the same volume without reloading it, so a change left
    // behind by one refusal would also show in the rows after it.
    for (const row& t : table) {
        const uint64_t uid = v.nextuid;
        const size_t nodes = v.nodes.size();
        const char* why = nullptr;
        EXPECT_FALSE(t.edit(*ed, v, *alloc, one, &why)) << t.name;
        EXPECT_STREQ(why, t.why) << t.name;
        EXPECT_EQ(alloc->out, 0) << t.name;
        // The unique ID counter and the node list are compared on their own, since they are state
        // of the model that a difference in blocks need not reveal.
        EXPECT_EQ(v.nextuid, uid) << t.name;
        EXPECT_EQ(v.nodes.size(), nodes) << t.name;
        EXPECT_EQ(firstdiff(snapshot(v), before), "") << t.name;
    }
    // The same edit, sound, changes blocks (the comparison can fail).
    uint32_t n;
    const char* why = nullptr;
    ASSERT_TRUE(ed->addfile(v.root, "x", when(), one, 10, &n, &why)) << why;
    EXPECT_NE(firstdiff(snapshot(v), before), "");
}

} // namespace
