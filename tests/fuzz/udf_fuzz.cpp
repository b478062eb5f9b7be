// libFuzzer target of the UDF layer: the input is a source image. When its
// UDF volume loads, every block the volume owns must be the source's byte
// for byte; then a fixed round of edits (a file and a directory added at
// the root, a file in that directory, a replacement, a removal) is made
// with an allocator after the volume's end, and after each edit every
// owned block is written again and no two structures may share a block.
// A violation aborts.
#include "editableiso.h"
#include "udf/edit.h"
#include "udf/loader.h"
#include "udf/writer.h"

#include <exception>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

using namespace dravik;
using namespace dravik::udf;

class bytesrc : public datasrc {
public:
    bytesrc(const uint8_t* d, size_t n) : p(d), len(n) {}
    int64_t size() override { return int64_t(len); }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (off > len || len - off < n)
            return false;
        memcpy(buf, p + off, n);
        return true;
    }

private:
    const uint8_t* p;
    size_t len;
};

class after : public blockalloc {
public:
    explicit after(uint32_t first) : next(first) {}
    bool take(uint32_t count, uint32_t* first) noexcept override
    {
        if (next > 0xFFFFFFFFu - count)
            return false;
        *first = next;
        next += count;
        return true;
    }
    void give(uint32_t, uint32_t) noexcept override {}
    uint32_t next;
};

void writeall(const volume& v)
{
    writer w(&v);
    if (w.clash())
        abort();
    std::vector<byte> b(v.L);
    for (uint32_t lb : w.owned())
        if (!w.getblock(lb, b.data()))
            abort();
}

void edits(volume& v)
{
    after a(v.lbcnt());
    editor e(&v, &a);
    timestamp t = {};
    t.tz = 0x1000;
    t.yr = 2026;
    t.mon = t.dy = 1;
    const char* why;
    uint32_t n, d, f;
    uint32_t first;
    a.take(2, &first);
    const std::vector<placed> data = splitdata(first, 3000, v.L);
    e.addfile(v.root, "fuzz.txt", t, data, 3000, &n, &why);
    writeall(v);
    if (e.adddir(v.root, "fuzzdir", t, &d, &why)) {
        writeall(v);
        e.addfile(d, "inner", t, data, 3000, &n, &why);
        writeall(v);
    }
    for (const fidrec& r : v.nodes[v.root].fids)
        if (r.child != fidrec::none && !v.nodes[r.child].dir) {
            f = r.child;
            e.replace(f, data, 3000, t, &why);
            writeall(v);
            break;
        }
    e.remove(v.root, "fuzz.txt", &why);
    writeall(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bytesrc src(data, size);
    volume v;
    refusal r;
    try {
        if (!loadvolume(&src, &v, &r))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    writer w(&v);
    std::vector<byte> mine(v.L), theirs(v.L);
    for (uint32_t lb : w.owned())
        if (!w.getblock(lb, mine.data()) || !src.read(uint64_t(lb) * v.L, theirs.data(), v.L) ||
            mine != theirs)
            abort();
    edits(v);
    return 0;
}
