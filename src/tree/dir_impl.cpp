#include "tree/dir_impl.h"

#include "store/store.h"
#include "iso/codec.h"
#include "iso/recwriter.h"
#include "runtime/errors.h"
#include "volume/pathts.h"

#include <boost/bind/bind.hpp>
#include <boost/iterator/indirect_iterator.hpp>
#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string.h>
#include <vector>

namespace dravik {

namespace {

// Directory record fields read while loading (ISO 9660 9.1).
const unsigned dr_len = 0;      // Length of Directory Record, LEN_DR
const unsigned dr_ealen = 1;    // Extended Attribute Record Length
const unsigned dr_extent = 2;   // Location of Extent
const unsigned dr_datalen = 10; // Data Length
const unsigned dr_lenfi = 32;   // Length of File Identifier
const unsigned dr_id = 33;      // File Identifier

// The bytes of a source directory, read two sectors at a time: the memory
// a source can make loading take follows the records it holds, never the
// length it claims. Records are read in growing order of position.
class dirwindow {
public:
    dirwindow(datasrc* s, uint64_t first, uint32_t len, uint32_t S)
        : src(s), base(first), total(len), secsize(S), buf(std::min(len, 2 * S)), from(0),
          to(0)
    {
    }
    dirwindow(const dirwindow&) = delete;
    dirwindow& operator=(const dirwindow&) = delete;

    // Bytes [p, p + n) of the directory, which must lie within it; n is at
    // most 255. Throws error_io on a failed read.
    const unsigned char* at(uint32_t p, uint32_t n)
    {
        if (p < from || p + n > to) {
            const uint32_t start = p - p % secsize;
            const uint32_t end = uint32_t(std::min<uint64_t>(total, uint64_t(start) + 2 * secsize));
            uint32_t have = 0; // bytes of the new window already in buf
            if (start == from + secsize && to > start) {
                have = to - start;
                memmove(buf.data(), &buf[secsize], have);
            }
            if (!src->read(base + start + have, &buf[have], end - start - have))
                throw error_io(because(ix_read, "the source could not be read in a directory, at byte ",
                                       base + start + have));
            from = start;
            to = end;
        }
        return &buf[p - from];
    }

private:
    datasrc* src;
    uint64_t base;  // byte offset of the directory in the source
    uint32_t total; // its length in bytes
    uint32_t secsize;
    std::vector<unsigned char> buf;
    uint32_t from, to; // directory bytes [from, to) are in buf
};

bool overlaps(const dir_impl::lineage* l, uint32_t lb, uint32_t cnt)
{
    for (; l; l = l->up)
        if (lb < l->lb + l->cnt && l->lb < lb + cnt)
            return true;
    return false;
}

} // namespace

dir_impl::dir_impl(pathts* p, rr::rrtree* r, datasrc* src, store* s, const geometry* g,
                   const unsigned char* raw, dir_impl* parent, const lineage* up)
    : pt(p), rr(r), st(s), geo(g), blocks(0), recs(dirrecs::ctor_args_list(), recalloc<dirrec>(&pool)),
      addeddirs(0), inorder(true), deferrable(true), pending(false), recbytes(0),
      ptentry(nullptr), bypostale(true), slabwalk(true), slab0(nullptr), depth(0),
      parentdir(parent), boot(nullptr), mirrorlist(nullptr), counterparts(), level1(-1), borrowed(0)
{
    if (parent)
        myid.assign(reinterpret_cast<const char*>(raw + dr_id), raw[dr_lenfi]);
    load(src, raw, parent, up);
    deferrable = packed();
}

dir_impl::dir_impl(pathts* p, rr::rrtree* r, store* s, const geometry* g, const dirtime& t,
                   dir_impl* parent, const rr::attrs* a)
    : pt(p), rr(r), st(s), geo(g), blocks(g->lbpersec),
      recs(dirrecs::ctor_args_list(), recalloc<dirrec>(&pool)), addeddirs(0), inorder(true),
      deferrable(true), pending(false), recbytes(0), ptentry(nullptr), bypostale(true),
      slabwalk(false), slab0(nullptr), depth(static_cast<uint8_t>(parent->depth + 1)),
      parentdir(parent), boot(nullptr), mirrorlist(nullptr), counterparts(), level1(-1), borrowed(0)
{
    const std::string me(1, '\0'), up(1, '\1');
    if (a)
        self = *a;
    recs.insert(dirrec(false, st->seqfunc(this), lenfunc(), t, me, a ? dotfield(this) : nullptr));
    recs.insert(dirrec(false, st->seqfunc(parent), parent->lenfunc(), t, up,
                       a ? dotfield(parent) : nullptr));
    recbytes = recs.begin()->len() + std::next(recs.begin())->len();
    walkroom(0);
    relayout(recs.begin(), recs.begin());
}

void dir_impl::load(datasrc* src, const unsigned char* raw, dir_impl* parent, const lineage* up)
{
    const uint32_t at = rd32le(raw + dr_extent);
    unsupfmt_if(raw[dr_ealen] != 0, ix_unsupported, "the directory at block ", at,
                " has an extended attribute record");
    const uint32_t S = geo->secsize, L = geo->lbsize, V = geo->volspace;
    const uint64_t D = (uint64_t(rd32le(raw + dr_datalen)) + S - 1) / S * S;
    // A directory holds at least its self and parent records.
    badfmt_if(D == 0 || D > 0xFFFFFFFFu, ix_record, "the directory at block ", at,
              " has data length ", rd32le(raw + dr_datalen));
    blocks = uint32_t(D / L);
    const uint32_t E = at;
    badfmt_if(E > V || V - E < blocks, ix_record, "the directory at block ", E,
              " runs past the volume");
    const unsigned level = up ? up->depth + 1 : 0;
    // Blocks that a structure laid before it holds (the descriptor set,
    // the boot catalog, a path table, a directory already loaded), that an
    // ancestor holds, or of the system area (sectors 0 to 15, which the
    // volume does not own) belong to no well-formed directory.
    badfmt_if(level > maxdepth, ix_loop, "directories nested deeper than ", maxdepth,
              " levels, at block ", E);
    badfmt_if(E < 16u * geo->lbpersec, ix_record, "the directory at block ", E,
              " lies in the system area (blocks 0 to 15)");
    badfmt_if(overlaps(up, E, blocks), ix_loop, "directory loop at block ", E);
    badfmt_if(!st->isfree(E, blocks), ix_overlap, "the directory at block ", E,
              " lies in blocks another structure holds (a directory named twice, the descriptors, "
              "the boot catalog or a path table)");
    depth = static_cast<uint8_t>(level);
    const lineage me = {E, blocks, up, level};
    // A first pass counts the records and the bytes the compact ones keep
    // (their identifiers, with the system use fields when kept), so that
    // each takes one allocation for all.
    uint32_t n = 0;
    size_t idlen = 0;
    const bool kept = rr->kept();
    eachrec(src, E, [&](const unsigned char* r, uint32_t) {
        ++n;
        if (!dirrec::isdir(r))
            idlen += kept ? r[dr_len] - dr_id : r[dr_lenfi];
    });
    pool.reserve(n);
    ids.reserve(idlen);
    eachrec(src, E, [&](const unsigned char* r, uint32_t p) { loadrec(src, r, p, parent, &me); });
    if (pool.slabbed() != recs.size())
        leaveslab(); // the source read differently the second time
    if (!slabwalk)
        walkroom(0);
    st->place(E, blocks, this);
    rr->dirended(E + blocks);
}

template <class F> void dir_impl::eachrec(datasrc* src, uint32_t E, F f)
{
    const uint32_t S = geo->secsize;
    dirwindow w(src, uint64_t(E) * geo->lbsize, datalen(), S);
    for (uint32_t p = 0; p < datalen();) {
        const uint32_t n = *w.at(p, 1);
        if (n == 0) {
            p += S - p % S;
        } else if (n <= 33 || datalen() - p < n || !dirrec::wellformed(w.at(p, n))) {
            throw error_badfmt(because(ix_record, "a malformed directory record in the directory at block ",
                                       E, ", byte ", p));
        } else {
            f(w.at(p, n), p);
            p += n;
        }
    }
}

void dir_impl::loadrec(datasrc* src, const unsigned char* raw, uint32_t pos, dir_impl* parent,
                       const lineage* me)
{
    // The directory the record describes, if it describes one.
    const bool isself = raw[dr_lenfi] == 1 && raw[dr_id] == 0;
    dir_impl* d = nullptr;
    if (!dirrec::isdir(raw)) {
    } else if (isself) {
        d = this;
    } else if (raw[dr_lenfi] == 1 && raw[dr_id] == 1) {
        // A parent record that names the directory's own extent (the root's,
        // and every one of the Joliet trees xorriso writes) follows it.
        d = parent && rd32le(raw + dr_extent) != me->lb ? parent : this;
    } else {
        subdirs.push_back(new dir_impl(pt, rr, src, st, geo, raw, this, me));
        d = &subdirs.back();
    }
    std::shared_ptr<sufield> su;
    if (rr->kept()) {
        rr::attrs found;
        const bool rootself = isself && !parent && pos == 0;
        su = rr->load(raw, rootself, d ? &d->addeddirs : nullptr, &found);
        if (isself)
            self = found;
    }
    // A file's record is compact, its identifier (and its system use
    // field, when kept as recorded) among the directory's bytes, unless the
    // source changed since they were counted.
    const bool refsu = su && !d && dirrec::referable(*su);
    const uint32_t own = refsu ? raw[dr_len] - dr_id : raw[dr_lenfi];
    const bool compact = !d && (!su || refsu) && ids.capacity() - ids.size() >= own;
    const char* const id = ids.data() + ids.size();
    if (compact)
        ids.insert(ids.end(), raw + dr_id, raw + dr_id + own);
    dirrec rec = !compact ? dirrec(raw, d ? d->lenfunc() : lbfunc(), pos)
                 : refsu  ? dirrec(raw, id, pos, *su)
                          : dirrec(raw, id, pos);
    if (su && !(compact && refsu))
        rec.keepsu(std::move(su));
    // Source records mostly come in order: entered at the end at no search.
    const dirrecs::iterator at = recs.emplace_hint(recs.end(), std::move(rec));
    recbytes += at->len();
    // The slab holds the records in the order they are loaded.
    const unsigned char* const node = reinterpret_cast<const unsigned char*>(&*at);
    if (recs.size() == 1)
        slab0 = node;
    if (pool.slabbed() != recs.size() || node != slab0 + (recs.size() - 1) * pool.stride())
        leaveslab();
    // Records read out of this system's order make positions that do not
    // grow along the set; the first addition then lays out the whole set.
    if (std::next(at) != recs.end() || (at != recs.begin() && std::prev(at)->pos() > pos))
        inorder = false;
}

dir_impl::~dir_impl()
{
    subdirs.base().erase(subdirs.base().begin(),
                         subdirs.base().begin() + std::ptrdiff_t(borrowed));
    // Each step removes one directory that has none below it, so no
    // destructor it runs reaches further down.
    while (!subdirs.empty()) {
        dir_impl* d = this;
        while (!d->subdirs.back().subdirs.empty())
            d = &d->subdirs.back();
        d->subdirs.pop_back();
    }
}

lbfunc dir_impl::lenfunc() const
{
    return boost::bind(&dir_impl::datalen, this);
}

uint32_t dir_impl::datalen() const
{
    if (pending)
        st->lbcnt(); // has the store catch up on the layout
    return geo->lbsize * blocks;
}

uint32_t dir_impl::selflb() const
{
    if (recs.empty())
        throw error_badfmt(because(ix_record, "a directory without records"));
    return recs.begin()->lb(*st);
}

uint32_t dir_impl::lbcnt() const
{
    return blocks + uint32_t(areaslots.size());
}

bool dir_impl::packed() const
{
    if (!inorder)
        return true;
    const uint32_t S = geo->secsize;
    uint32_t p = 0;
    for (const dirrec& r : recs) {
        const uint32_t want = S - p % S < r.len() ? p + (S - p % S) : p;
        if (r.pos() != want)
            return false;
        p = want + r.len();
    }
    return true;
}

uint32_t dir_impl::blockbound() const
{
    // A sector is left for the next one only when a record (at most 255
    // bytes) does not fit in what remains of it.
    const uint64_t S = geo->secsize, L = geo->lbsize;
    const uint64_t sectors = (recbytes + (S - 255) - 1) / (S - 255);
    const uint64_t n = sectors * (S / L);
    return n > blocks ? uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu)) : blocks;
}

void dir_impl::entered(dirrecs::iterator at)
{
    leaveslab();
    bypostale = true;
    recbytes += at->len();
    if (!deferrable) {
        relayout(at, at);
        return;
    }
    if (!pending) {
        lo = hi = at;
        pending = true;
    } else if (recs.key_comp()(*at, *lo)) {
        lo = at;
    } else if (recs.key_comp()(*hi, *at)) {
        hi = at;
    }
    st->defer(this, blockbound() - blocks);
}

const ptrec* dir_impl::ptrecord() const
{
    if (recs.empty())
        throw error_badfmt(because(ix_record, "a directory without records"));
    if (!ptentry)
        ptentry = pt->bysource(recs.begin()->srcextent());
    return ptentry;
}

void dir_impl::erase(dirrecs::iterator r)
{
    leaveslab();
    bypostale = true;
    recbytes -= r->len();
    indexout(r);
    recs.erase(r);
}

void dir_impl::takeout(const std::vector<recit>& old) noexcept
{
    catchup();
    // The record before the file's, which stand together (one
    // identifier); the self record always comes first.
    recit before = std::prev(old.front());
    while (std::find(old.begin(), old.end(), before) != old.end())
        --before;
    for (recit r : old)
        erase(r);
    relayout(before, before);
}

void dir_impl::catchup()
{
    if (!pending)
        return;
    pending = false;
    relayout(lo, hi);
}

void dir_impl::relayout(dirrecs::iterator r, dirrecs::iterator last)
{
    const uint32_t S = geo->secsize;
    leaveslab();
    // An out-of-order directory is laid out whole, with no early stop.
    const bool whole = !inorder;
    if (whole)
        r = recs.begin();
    bool past = false;
    uint32_t p = r == recs.begin() ? 0 : std::prev(r)->pos() + std::prev(r)->len();
    for (;;) {
        past = past || r == last;
        const uint32_t k = p % S;
        if (S - k < r->len())
            p += S - k; // a record never crosses a sector boundary
        const_cast<dirrec&>(*r).setpos(p); // not part of the key
        p += r->len();
        if (++r == recs.end())
            break;
        if (!whole && past && r->pos() == p)
            return; // nothing moves from here on
    }
    if (whole) {
        bypostale = true; // the walk was in source order
        listed.reset();
    }
    inorder = true;
    // Whole sectors: the data length is a multiple of S, and whatever
    // follows keeps its place within its sector.
    const uint32_t n = (p / S + (p % S != 0)) * geo->lbpersec;
    if (n != blocks) {
        st->resize(this, int32_t(n - blocks));
        blocks = n;
    }
}

void dir_impl::leaveslab()
{
    if (slabwalk)
        bypostale = true;
    slabwalk = false;
}

void dir_impl::walkroom(size_t k)
{
    if (bypos.capacity() < recs.size() + k)
        bypos.reserve(2 * (recs.size() + k));
    leaveslab(); // only once the walk has its room
}

void dir_impl::walkready() const
{
    if (!bypostale)
        return;
    bypos.clear();
    for (const dirrec& r : recs)
        bypos.push_back(&r);
    // Out of order only as loaded, before any layout.
    if (!inorder)
        std::sort(bypos.begin(), bypos.end(),
                  [](const dirrec* a, const dirrec* b) { return a->pos() < b->pos(); });
    bypostale = false;
}

void dir_impl::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const uint64_t L = geo->lbsize;
    // The continuation areas of added records follow the records.
    for (; count != 0 && lb + count > blocks; --count) {
        const uint32_t last = lb + count - 1;
        areas.at(areaslots.at(last - blocks)).write(buf + (last - lb) * L);
    }
    if (count == 0)
        return;
    const uint64_t F = L * lb, T = L * (uint64_t(lb) + count);
    if (slabwalk) {
        const slabiter<dirrec> first(slab0, pool.stride());
        writewalk(first, first + recs.size(), F, T, buf);
    } else {
        walkready();
        typedef boost::indirect_iterator<std::vector<const dirrec*>::const_iterator> walk;
        writewalk(walk(bypos.begin()), walk(bypos.end()), F, T, buf);
    }
}

template <class It>
void dir_impl::writewalk(It first, It end, uint64_t F, uint64_t T, unsigned char* buf) const
{
    // Records never overlap and stand by position: the first that ends
    // after F is a binary search away.
    first = std::partition_point(first, end,
                                 [F](const dirrec& r) { return r.pos() + r.len() <= F; });
    writerecs(first, end, F, T, buf,
              [this](const dirrec& r, unsigned char* out) { r.write(out, *st); });
}

} // namespace dravik
