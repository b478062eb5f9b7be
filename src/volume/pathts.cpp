#include "volume/pathts.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "iso/recwriter.h"
#include "runtime/errors.h"

#include <boost/iterator/indirect_iterator.hpp>

#include <algorithm>
#include <iterator>
#include <map>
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
               uint32_t size, bool joliet)
    : geo(g), pad(joliet ? 0 : 0x20), recs(), zero(0, 0, lbfunc(), nullptr, std::string(), ptrec::nosource, 0),
      numbered(true), blocks(blocksfor(size, g->lbsize)), blocksbefore(blocks),
      ltable(true, st, g, this, lloc, blocks), mtable(false, st, g, this, mloc, blocks),
      bytes(size)
{
    // A claimed size is checked before anything is allocated or read.
    if (size > maxbytes)
        throw error_badfmt(because(ix_pathtables, "the path table size (", size,
                                   " bytes) is larger than any directory tree needs"));
    std::vector<unsigned char> t(size);
    if (size != 0 && !src->read(uint64_t(lloc) * geo->lbsize, t.data(), size))
        throw readfail(lloc);
    load(t.data(), size, st);
}

void pathts::load(const unsigned char* t, uint32_t size, const store* st)
{
    // order[k] is directory number k + 1; number 0 stands for itself.
    for (uint32_t o = 0; o < size;) {
        // Record fields (ISO 9660 9.4): LEN_DI at 0, extended attribute
        // length at 1, extent at 2, parent number at 6, identifier at 8.
        if (size - o < 8 || size - o - 8 < roundeven(t[o]))
            throw error_badfmt(because(ix_pathtables, "path table record at byte ", o,
                                       " runs past the table"));
        const uint16_t parent = rd16le(t + o + 6);
        const ptrec* up = nullptr;
        if (o != 0) {
            if (parent > order.size())
                throw error_badfmt(because(ix_pathtables, "path table record ", order.size() + 1,
                                           " names parent ", parent, ", which does not come before it"));
            up = parent == 0 ? &zero : order[parent - 1];
        }
        const uint32_t level = up ? up->level + 1 : 0;
        const uint32_t extent = rd32le(t + o + 2);
        std::string id(reinterpret_cast<const char*>(t + o + 8), t[o]);
        ptrec r(level, t[o + 1], st->srcfunc(extent), up, id, extent, parent, pad);
        r.number = static_cast<uint16_t>(order.size() + 1);
        r.offset = o;
        // The source's records must already stand in the order, each key
        // once: numbers and offsets are given by it.
        std::pair<ptrecs::iterator, bool> in = recs.insert(r);
        if (!in.second || std::next(in.first) != recs.end())
            throw error_unsupfmt(because(ix_pathtables, "path table record ", order.size() + 1,
                                         " is out of order or repeated"));
        if (order.size() >= maxdirs)
            throw error_unsupfmt(because(ix_pathtables, "the path table holds more than ", maxdirs,
                                         " directories"));
        order.push_back(&*in.first);
        o += r.len();
    }
}

const ptrec* pathts::bysource(uint32_t srcext) const
{
    const ptrecs::nth_index<1>::type& ix = recs.get<1>();
    // Equal keys stand in the order entered, the table's.
    ptrecs::nth_index<1>::type::const_iterator it = ix.lower_bound(srcext);
    if (it == ix.end() || it->srcext != srcext || srcext == ptrec::nosource)
        return nullptr;
    return &*it;
}

const ptrec* pathts::bylocation(uint32_t lb) const
{
    number();
    for (const ptrec* r : order)
        if (r->location() == lb)
            return r;
    return nullptr;
}

void pathts::check(const ptrec* parent, const std::string& id) const
{
    if (!parent)
        throw error_badfmt(because(ix_pathtables, "the parent directory has no path table record"));
    if (recs.size() >= maxdirs)
        throw std::overflow_error("too many directories");
    if (recs.count(ptrec(parent->level + 1, 0, lbfunc(), parent, id, ptrec::nosource, 1, pad)) !=
        0)
        throw std::invalid_argument("file or directory already exists");
}

const ptrec* pathts::add(const ptrec* parent, const lbfunc& location, const std::string& id)
{
    if (!parent)
        throw error_internal(because(ix_internal, "a directory added without a path table parent"));
    // Room for numbering one more, so that numbering never takes memory.
    if (order.capacity() < recs.size() + 1)
        order.reserve(2 * recs.size() + 16);
    std::pair<ptrecs::iterator, bool> in =
        recs.insert(ptrec(parent->level + 1, 0, location, parent, id, ptrec::nosource, 1, pad));
    if (!in.second)
        throw error_internal(because(ix_internal, "a path table record added twice"));
    numbered = false;
    bytes += in.first->len();
    // The tables change length by whole sectors, so that whatever follows
    // them keeps its place within its sector.
    const uint32_t need = blocksfor(bytes, geo->lbsize), lps = geo->lbpersec;
    const uint32_t nb = need > blocks ? blocks + blocksfor(need - blocks, lps) * lps
                                      : blocks - (blocks - need) / lps * lps;
    blocksbefore = blocks;
    try {
        resize(nb);
    } catch (...) {
        unadd(&*in.first);
        throw;
    }
    return &*in.first;
}

void pathts::unadd(const ptrec* r) noexcept
{
    numbered = false;
    bytes -= r->len();
    recs.erase(recs.iterator_to(*r));
    resize(blocksbefore);
}

void pathts::resize(uint32_t n)
{
    if (n == blocks)
        return;
    ltable.resize(n);
    try {
        mtable.resize(n);
    } catch (...) {
        ltable.resize(blocks); // gives back what it took: cannot fail
        throw;
    }
    blocks = n;
}

void pathts::number() const
{
    if (numbered)
        return;
    order.clear();
    uint32_t off = 0;
    for (const ptrec& r : recs) {
        order.push_back(&r);
        r.number = static_cast<uint16_t>(order.size());
        if (r.up)
            r.parent = r.up->number;
        r.offset = off;
        off += r.len();
    }
    numbered = true;
}

void pathts::copyedits(edits& e) const
{
    std::map<const ptrec*, const ptrec*> copies;
    copies[&zero] = &zero;
    e.recs.clear();
    for (const ptrec& r : recs) {
        ptrec c = r;
        c.up = r.up ? copies.at(r.up) : nullptr;
        copies[&r] = &*e.recs.insert(e.recs.end(), c);
    }
    e.order.clear();
    e.order.reserve(2 * recs.size() + 16);
    e.numbered = false;
    e.blocks = blocks;
    e.bytes = bytes;
}

void pathts::swapedits(edits& e) noexcept
{
    recs.swap(e.recs);
    order.swap(e.order);
    std::swap(numbered, e.numbered);
    std::swap(blocks, e.blocks);
    std::swap(bytes, e.bytes);
    ltable.blocks = mtable.blocks = blocks;
}

void pathts::shadow(uint32_t lloc, uint32_t mloc, const lbmap& f)
{
    if (lcopy)
        throw error_internal(because(ix_internal, "path tables shadowed twice"));
    remap = f;
    lcopy.reset(new patht(true, ltable.storeof(), geo, this, lloc, blocks, &remap));
    mcopy.reset(new patht(false, mtable.storeof(), geo, this, mloc, blocks, &remap));
    lcopy->follow(ltable);
    mcopy->follow(mtable);
}

pathts::patht::patht(bool l, store* s, const geometry* g, const pathts* o, uint32_t loc,
                     uint32_t n, const lbmap* f)
    : typel(l), st(s), geo(g), owner(o), blocks(n), remap(f)
{
    st->place(loc, blocks, this);
}

void pathts::patht::resize(uint32_t n)
{
    st->resize(this, int32_t(n - blocks));
    blocks = n;
}

void pathts::patht::follow(const patht& main)
{
    st->follow(&main, this);
}

uint32_t pathts::patht::lbcnt() const
{
    return blocks;
}

void pathts::patht::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const uint64_t B = geo->lbsize;
    const uint64_t S = B * lb, E = B * (uint64_t(lb) + count);
    owner->number();
    typedef boost::indirect_iterator<std::vector<const ptrec*>::const_iterator> walk;
    const walk begin(owner->order.begin()), end(owner->order.end());
    // Offsets grow along the order: the first record that ends after S is
    // a binary search away.
    const walk first = std::partition_point(
        begin, end, [S](const ptrec& r) { return r.pos() + r.len() <= S; });
    const bool typ = typel;
    const lbmap* f = remap;
    writerecs(first, end, S, E, buf, [typ, f](const ptrec& r, unsigned char* out) {
        const uint32_t at = r.location();
        r.write(typ, f ? (*f)(at) : at, out);
    });
}

} // namespace dravik
