#include "volume/pathts.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "iso/recwriter.h"
#include "runtime/errors.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string.h>
#include <vector>

namespace dravik {

namespace {

const size_t maxdirs = 65535; // directory numbers are 16-bit
// No valid table is longer than maxdirs records of the longest kind: 8
// bytes, an identifier of 255 and its pad byte.
const uint32_t maxbytes = uint32_t(maxdirs) * (8 + 255 + 1);

uint32_t blocksfor(uint32_t bytes, uint32_t B)
{
    return bytes / B + (bytes % B != 0);
}

} // namespace

pathts::pathts(datasrc* src, store* st, const geometry* g, uint32_t lloc, uint32_t mloc,
               uint32_t size)
    : geo(g), recs(), blocks(blocksfor(size, g->lbsize)),
      ltable(true, st, g, &recs, lloc, blocks), mtable(false, st, g, &recs, mloc, blocks),
      bytes(size)
{
    // A claimed size is checked before anything is allocated or read.
    if (size > maxbytes)
        throw error_badfmt();
    std::vector<unsigned char> t(size);
    if (size != 0 && !src->read(uint64_t(lloc) * geo->lbsize, t.data(), size))
        throw error_io();
    load(t.data(), size, st);
}

void pathts::load(const unsigned char* t, uint32_t size, const store* st)
{
    std::vector<uint32_t> levels(1, 0);
    for (uint32_t o = 0; o < size;) {
        // Record fields (ISO 9660 9.4): LEN_DI at 0, extended attribute
        // length at 1, extent at 2, parent number at 6, identifier at 8.
        if (size - o < 8 || size - o - 8 < roundeven(t[o]))
            throw error_badfmt();
        const uint16_t parent = rd16le(t + o + 6);
        uint32_t level = 0;
        if (o != 0) {
            if (parent >= levels.size())
                throw error_badfmt();
            level = levels[parent] + 1;
        }
        levels.push_back(level);
        std::string id(reinterpret_cast<const char*>(t + o + 8), t[o]);
        ptrec r(level, t[o + 1], st->srcfunc(rd32le(t + o + 2)), parent, id, o);
        // Numbers and offsets are served from the order, so the source's
        // records must already stand in it, each key once.
        std::pair<ptrecs::iterator, bool> in = recs.insert(r);
        if (!in.second || std::next(in.first) != recs.end())
            throw error_unsupfmt();
        if (levels.size() > maxdirs + 1)
            throw error_unsupfmt();
        o += r.len();
    }
}

uint16_t pathts::findparent(uint32_t parentlb, uint32_t* level) const
{
    const ptrecs::nth_index<1>::type& ra = recs.get<1>();
    for (size_t i = 0; i < ra.size(); ++i)
        if (ra[i].location() == parentlb) {
            *level = ra[i].level;
            return static_cast<uint16_t>(i + 1);
        }
    return 0;
}

void pathts::check(uint32_t parentlb, const std::string& id) const
{
    uint32_t level = 0;
    const uint16_t n = findparent(parentlb, &level);
    if (n == 0)
        throw error_badfmt();
    if (recs.size() >= maxdirs)
        throw std::overflow_error("too many directories");
    if (recs.count(ptrec(level + 1, 0, lbfunc(), n, id, 0)) != 0)
        throw std::invalid_argument("file or directory already exists");
}

void pathts::add(uint32_t parentlb, const lbfunc& location, const std::string& id)
{
    uint32_t level = 0;
    const uint16_t n = findparent(parentlb, &level);
    std::pair<ptrecs::iterator, bool> in = recs.insert(ptrec(level + 1, 0, location, n, id, 0));
    if (!in.second)
        throw error_internal();
    // Keep the positional order equal to the path table order.
    const size_t k = size_t(std::distance(recs.begin(), in.first));
    ptrecs::nth_index<1>::type& ra = recs.get<1>();
    ra.relocate(ra.begin() + std::ptrdiff_t(k), recs.project<1>(in.first));
    renumber(k);
    bytes = ra.back().offset + ra.back().len();
    // The tables change length by whole sectors, so that whatever follows
    // them keeps its place within its sector.
    const uint32_t need = blocksfor(bytes, geo->lbsize), lps = geo->lbpersec;
    const uint32_t nb = need > blocks ? blocks + blocksfor(need - blocks, lps) * lps
                                      : blocks - (blocks - need) / lps * lps;
    if (nb != blocks) {
        ltable.resize(nb);
        mtable.resize(nb);
        blocks = nb;
    }
}

// After a record entered at place k: offsets from k on are running sums,
// and every parent number naming a directory behind k grows by one.
void pathts::renumber(size_t k)
{
    ptrecs::nth_index<1>::type& ra = recs.get<1>();
    uint32_t off = k == 0 ? 0 : ra[k - 1].offset + ra[k - 1].len();
    for (size_t i = k; i < ra.size(); ++i) {
        ra.modify(ra.begin() + std::ptrdiff_t(i), [off](ptrec& r) { r.offset = off; });
        off += ra[i].len();
    }
    for (size_t i = ra.size(); i-- > k + 1;) {
        if (ra[i].parent <= k)
            continue;
        uint16_t p = ra[i].parent;
        if (!ra.modify(ra.begin() + std::ptrdiff_t(i), [](ptrec& r) { ++r.parent; },
                       [p](ptrec& r) { r.parent = p; }))
            throw error_internal();
    }
}

pathts::patht::patht(bool l, store* s, const geometry* g, const ptrecs* r, uint32_t loc,
                     uint32_t n)
    : typel(l), st(s), geo(g), recs(r), blocks(n)
{
    st->place(loc, blocks, this);
}

void pathts::patht::resize(uint32_t n)
{
    st->resize(this, int32_t(n - blocks));
    blocks = n;
}

uint32_t pathts::patht::lbcnt() const
{
    return blocks;
}

void pathts::patht::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const uint64_t B = geo->lbsize;
    const uint64_t S = B * lb, E = B * (uint64_t(lb) + count);
    const ptrecs::nth_index<1>::type& ra = recs->get<1>();
    // Offsets grow along the order: the first record that ends after S is
    // a binary search away.
    ptrecs::nth_index<1>::type::const_iterator first = std::partition_point(
        ra.begin(), ra.end(), [S](const ptrec& r) { return r.pos() + r.len() <= S; });
    const bool typ = typel;
    writerecs(first, ra.end(), S, E, buf,
              [typ](const ptrec& r, unsigned char* out) { r.write(typ, out); });
}

} // namespace dravik
