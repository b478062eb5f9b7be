/*
 * Masters the UDF source images once, hands out blocks for edits, and turns an edited volume back
 * into a whole image or a map of blocks that can be compared. An edit runs from place(), which
 * takes blocks from an appendalloc and splits the data into runs, through the editor, to
 * compose(), which merges source, regenerated blocks and data. compose() and snapshot() both ask a
 * udf::writer which blocks the volume owns, so they see the volume as it is at the time of the
 * call.
 */
#include "udf_fixture.h"

#include "udf/writer.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravik {
namespace udftest {

std::string sources()
{
    // Each test runs in its own process: the first one masters the sources
    // (under a lock, in a private directory moved into place); the others
    // wait for it and find them.
    const std::string dir = EDITABLEISO_UDFSOURCES;
    struct stat st;
    // big.iso serves as the sign that the sources are ready. The directory is renamed into place
    // whole, so one file in it means that mastering had ended.
    if (stat((dir + "/big.iso").c_str(), &st) == 0)
        return dir;
    const int lock = open((dir + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return std::string();
    // Asked again under the lock, because another process may have finished the work while this
    // one waited.
    if (stat((dir + "/big.iso").c_str(), &st) != 0) {
        const std::string tmp = dir + ".tmp." + std::to_string(getpid());
        // The temporary directory is a sibling of the final one, so the rename stays within one
        // file system and happens in one step. The process ID keeps its name apart from those of
        // other processes.
        if (run("/usr/bin/python3 " EDITABLEISO_UDFSCRIPT " mk " + tmp) != 0 ||
            rename(tmp.c_str(), dir.c_str()) != 0)
            run("rm -rf " + tmp);
    }
    // Closing the descriptor releases the lock.
    close(lock);
    return dir;
}

std::string source(const char* name) { return sources() + "/" + name + ".iso"; }

std::vector<unsigned char> readfile(const std::string& path)
{
    std::vector<unsigned char> b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

int run(const std::string& cmd)
{
    const int r = system(cmd.c_str());
    // A command ended by a signal, or one that could not be started, gives -1, which no exit
    // status can equal.
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string tempdir()
{
    // mkdtemp writes the final name into the array, so it must be a writable copy and not a string
    // literal.
    char t[] = "/tmp/udftest.XXXXXX";
    return mkdtemp(t) ? std::string(t) : std::string();
}

bool appendalloc::take(uint32_t count, uint32_t* first) noexcept
{
    if (refuse)
        return false;
    // Reuse serves single blocks, the last one given back first, and leaves next alone. Otherwise
    // a take of 3 with next at 1000 returns 1000 and moves next to 1003.
    if (reuse && count == 1 && !given.empty()) {
        *first = given.back();
        given.pop_back();
        ++out;
        return true;
    }
    *first = next;
    next += count;
    out += count;
    return true;
}

void appendalloc::give(uint32_t first, uint32_t count) noexcept
{
    out -= count;
    // The push stays within the reserved capacity, so it cannot allocate or throw inside a
    // noexcept function. Longer runs, and single blocks beyond the capacity, are counted but not
    // remembered.
    if (count == 1 && given.size() < given.capacity())
        given.push_back(first);
}

filedata place(appendalloc* a, std::vector<unsigned char> bytes, uint32_t L)
{
    filedata f;
    uint32_t first = 0;
    // The block count is rounded up: 6155 bytes with L at 2048 give 8202 / 2048, which is 4. Empty
    // bytes take no block and leave runs empty.
    if (!bytes.empty() && a->take(uint32_t((bytes.size() + L - 1) / L), &first))
        f.runs = udf::splitdata(first, bytes.size(), L);
    a->out -= int64_t((bytes.size() + L - 1) / L); // data is the caller's, not the volume's
    f.bytes = std::move(bytes);
    return f;
}

bool compose(datasrc* src, const udf::volume& v, const std::vector<filedata>& files,
             const std::string& path)
{
    // Blocks past the source that hold zeros are left as holes.
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    udf::writer w(&v);
    std::vector<unsigned char> b(v.L);
    bool ok = true;
    for (uint32_t lb = 0; lb < v.N && ok; ++lb) {
        // getblock returns false for a block the volume does not own, and that block is then
        // copied from the source.
        if (!w.getblock(lb, b.data()))
            ok = src->read(uint64_t(lb) * v.L, b.data(), v.L);
        ok = ok && fwrite(b.data(), 1, b.size(), f) == b.size();
    }
    for (uint32_t lb : w.owned())
        if (lb >= v.N)
            ok = ok && w.getblock(lb, b.data()) &&
                 fseeko(f, off_t(uint64_t(lb) * v.L), SEEK_SET) == 0 &&
                 fwrite(b.data(), 1, b.size(), f) == b.size();
    for (const filedata& d : files) {
        uint64_t off = 0;
        for (const udf::placed& r : d.runs) {
            // off runs through the file's bytes while the runs say where in the image they go, so
            // the runs must be in file order.
            const unsigned char* p = &d.bytes[size_t(off)];
            const bool zeros = std::all_of(p, p + r.bytes, [](unsigned char c) { return c == 0; });
            ok = ok && (zeros || (fseeko(f, off_t(uint64_t(r.lb) * v.L), SEEK_SET) == 0 &&
                                  fwrite(p, 1, r.bytes, f) == r.bytes));
            off += r.bytes;
        }
    }
    // The buffered bytes must reach the file before its length is set. The truncation also
    // lengthens an image whose last blocks were left as holes.
    ok = ok && fflush(f) == 0 && ftruncate(fileno(f), off_t(uint64_t(v.lbcnt()) * v.L)) == 0;
    // fclose stands first so that the file is closed even when ok is already false.
    return fclose(f) == 0 && ok;
}

std::map<uint32_t, std::vector<unsigned char>> snapshot(const udf::volume& v)
{
    std::map<uint32_t, std::vector<unsigned char>> m;
    udf::writer w(&v);
    for (uint32_t lb : w.owned()) {
        std::vector<unsigned char> b(v.L);
        w.getblock(lb, b.data());
        m[lb] = b;
    }
    return m;
}

std::string firstdiff(const std::map<uint32_t, std::vector<unsigned char>>& a,
                      const std::map<uint32_t, std::vector<unsigned char>>& b)
{
    for (const auto& x : a) {
        const auto y = b.find(x.first);
        if (y == b.end())
            return "block " + std::to_string(x.first) + " only in the first";
        if (y->second != x.second) {
            size_t k = 0;
            // Ends inside the block because the two differ and both have the same length; maps of
            // volumes with different block sizes must not be compared.
            while (x.second[k] == y->second[k])
                ++k;
            return "block " + std::to_string(x.first) + " at byte " + std::to_string(k);
        }
    }
    for (const auto& y : b)
        if (!a.count(y.first))
            return "block " + std::to_string(y.first) + " only in the second";
    return std::string();
}

bool lookup(udf::volume& v, const std::string& path, uint32_t* node)
{
    // A separate allocator and editor, so a lookup leaves the caller's untouched.
    appendalloc none(0);
    udf::editor e(&v, &none);
    uint32_t n = v.root;
    // For "sub/deep" the names are taken at 0 to 3 and at 4 to 8, then at is 9 and the loop ends.
    // An empty path skips the loop and gives the root.
    for (size_t at = 0; at < path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (!e.find(n, path.substr(at, slash - at), &n))
            return false;
        at = slash + 1;
    }
    *node = n;
    return true;
}

udf::timestamp when()
{
    // The fields not set below are zero. The time is fixed so that repeated runs write the same
    // bytes.
    udf::timestamp t = {};
    t.tz = 0x1000; // local time, UTC
    t.yr = 2026;
    t.mon = 12;
    t.dy = 31;
    t.hr = 23;
    t.min = 59;
    t.sec = 1;
    return t;
}

} // namespace udftest
} // namespace dravik
