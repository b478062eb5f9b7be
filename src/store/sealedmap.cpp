#include "store/sealedmap.h"

#include "editableiso.h"
#include "runtime/errors.h"
#include "store/readall.h"

#include <algorithm>
#include <exception>
#include <string.h>

namespace dravik {

namespace {

// Bytes asked of a reader in one read.
const uint32_t maxread = 0x40000000u;
// Blocks of a sequence rendered at a time while sealing.
const uint32_t renderstep = 32;

} // namespace

sealedmap::sealedmap(const store& st, datasrc* s, uint16_t lbsize) : src(s), L(lbsize), blocks(st.lbcnt())
{
    const std::vector<store::piece> all = st.pieces();
    // Room to render renderstep blocks of a sequence and to read the source
    // blocks they replace, shared by every sequence.
    std::vector<unsigned char> scratch(size_t(2 * renderstep) * L);
    for (const store::piece& p : all) {
        if (p.kind == store::piece::source)
            add(run{p.lb, p.count, source, p.srcblock, nullptr, 0});
        else if (p.kind == store::piece::zeros)
            add(run{p.lb, p.count, zeros, 0, nullptr, 0});
        else
            addsequence(p, scratch.data());
    }
    runs.shrink_to_fit();
    bytes.shrink_to_fit();
}

void sealedmap::add(const run& r)
{
    if (!runs.empty()) {
        run& b = runs.back();
        const uint64_t span = r.kind == reader ? uint64_t(b.count) * L : b.count;
        if (b.kind == r.kind && b.from == r.from && b.lb + b.count == r.lb &&
            (r.kind == zeros || b.at + span == r.at)) {
            b.count += r.count;
            return;
        }
    }
    runs.push_back(r);
}

void sealedmap::addsequence(const store::piece& p, unsigned char* scratch)
{
    uint64_t size = 0;
    if (datasrc* r = p.seq->readthrough(&size)) {
        add(run{p.lb, p.count, reader, uint64_t(p.first) * L, r, size});
        return;
    }
    unsigned char* const out = scratch;
    unsigned char* const was = scratch + size_t(renderstep) * L;
    for (uint32_t j = 0; j < p.count; j += renderstep) {
        const uint32_t k = std::min(renderstep, p.count - j);
        const uint32_t first = p.first + j; // the sequence's block at lb + j
        p.seq->getlbs(first, k, out);
        // The source blocks it replaces, among these.
        const uint32_t replaced = first >= p.srccnt ? 0 : std::min(k, p.srccnt - first);
        if (replaced != 0 && !src->read(uint64_t(p.srclb + first) * L, was, uint32_t(replaced) * L))
            throw readfail(uint64_t(p.srclb) + first);
        for (uint32_t b = 0; b < k; ++b) {
            const unsigned char* block = out + size_t(b) * L;
            if (b < replaced && memcmp(block, was + size_t(b) * L, L) == 0) {
                add(run{p.lb + j + b, 1, source, uint64_t(p.srclb) + first + b, nullptr, 0});
                continue;
            }
            add(run{p.lb + j + b, 1, made, bytes.size() / L, nullptr, 0});
            bytes.insert(bytes.end(), block, block + L);
        }
    }
}

size_t sealedmap::find(uint32_t lb) const
{
    const std::vector<run>::const_iterator it =
        std::upper_bound(runs.begin(), runs.end(), lb, [](uint32_t x, const run& r) { return x < r.lb; });
    return size_t(it - runs.begin()) - 1;
}

bool sealedmap::serve(const run& r, uint32_t off, uint32_t k, unsigned char* buf) const noexcept
{
    // The caller's buffer holds n bytes, so n fits a size_t.
    const uint64_t n = uint64_t(k) * L;
    switch (r.kind) {
    case source:
        return readall(src, (r.at + off) * L, n, buf, maxread);
    case zeros:
        memset(buf, 0, size_t(n));
        return true;
    case made:
        memcpy(buf, bytes.data() + size_t((r.at + off) * L), size_t(n));
        return true;
    case reader: {
        const uint64_t start = r.at + uint64_t(off) * L;
        const uint64_t have = r.size > start ? std::min(n, r.size - start) : 0;
        memset(buf + size_t(have), 0, size_t(n - have));
        return readall(r.from, start, have, buf, maxread);
    }
    }
    return false;
}

bool sealedmap::getlbs(uint32_t lb, uint32_t count, unsigned char* buf) const noexcept
{
    if (lb >= blocks || blocks - lb < count)
        return false;
    for (size_t i = find(lb); count != 0; ++i) {
        const run& r = runs[i];
        const uint32_t off = lb - r.lb, k = std::min(count, r.count - off);
        if (!serve(r, off, k, buf))
            return false;
        lb += k;
        count -= k;
        buf += uint64_t(k) * L;
    }
    return true;
}

int32_t sealedmap::srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) const noexcept
{
    if (lb >= blocks)
        return 0;
    size_t i = find(lb);
    if (runs[i].kind == source) {
        *offset = (runs[i].at + (lb - runs[i].lb)) * L;
        *count = runs[i].lb + runs[i].count - lb;
        return 1;
    }
    // Runs of other kinds up to the next source run.
    uint32_t end = runs[i].lb + runs[i].count;
    while (++i < runs.size() && runs[i].kind != source)
        end = runs[i].lb + runs[i].count;
    *count = end - lb;
    return 2;
}

int32_t seal(std::unique_ptr<sealedmap>& m, const store& st, datasrc* src, uint16_t lbsize,
             reason* why) noexcept
{
    if (m)
        return 1;
    try {
        m.reset(new sealedmap(st, src, lbsize));
        return 1;
    } catch (const std::exception&) {
        *why = caught();
        return 0;
    }
}

int32_t srcrun(const sealedmap* m, uint32_t lb, uint64_t* offset, uint32_t* count) noexcept
{
    return m && offset && count ? m->srcrun(lb, offset, count) : 0;
}

} // namespace dravik
