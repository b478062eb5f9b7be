#include "store/store.h"

#include "editableiso.h"
#include "runtime/errors.h"

#include <boost/bind/bind.hpp>
#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace dravik {

namespace {

const uint32_t maxblocks = 0xFFFFFFFFu;

// The first block after o's replaced run follows o's sequence: the offset
// from an edited block past o to its source block.
int64_t shiftafter(const overlay& o)
{
    return int64_t(o.srclb) - int64_t(o.lb) + int64_t(o.srccnt) - int64_t(o.seq->lbcnt());
}

} // namespace

store::store(datasrc* s, const geometry* g) : src(s), geo(g) {}

void store::enter(const overlay& o)
{
    if (!set.insert(o).second)
        throw error_internal();
}

void store::place(uint32_t srclb, uint32_t srccnt, lbseq* seq)
{
    checkfree(srclb, srccnt);
    overlay o = {maplb(srclb), srclb, srccnt, seq};
    enter(o);
}

uint32_t store::append(lbseq* seq)
{
    uint32_t n = lbcnt();
    if (maxblocks - n < seq->lbcnt())
        throw std::invalid_argument("not enough space available in the image");
    overlay o = {n, geo->volspace, 0, seq};
    enter(o);
    return n;
}

void store::unappend(const lbseq* seq) noexcept
{
    set.get<bysequence>().erase(const_cast<lbseq*>(seq));
}

void store::shift(overlays::index<edited>::type::iterator from, int32_t delta)
{
    overlays::index<edited>::type& ed = set.get<edited>();
    uint32_t d = static_cast<uint32_t>(delta);
    // Growing moves the last overlay first and shrinking the first one
    // first, so that no overlay ever passes its neighbour.
    if (delta > 0) {
        for (overlays::index<edited>::type::iterator it = ed.end(); it != from;) {
            --it;
            ed.modify(it, [d](overlay& o) { o.lb += d; });
        }
    } else {
        for (overlays::index<edited>::type::iterator it = from; it != ed.end(); ++it)
            ed.modify(it, [d](overlay& o) { o.lb += d; });
    }
}

void store::resize(const lbseq* seq, int32_t delta)
{
    overlays::index<bysequence>::type::iterator s =
        set.get<bysequence>().find(const_cast<lbseq*>(seq));
    if (s == set.get<bysequence>().end())
        throw error_internal();
    if (delta > 0 && maxblocks - lbcnt() < static_cast<uint32_t>(delta))
        throw std::invalid_argument("not enough space available in the image");
    overlays::index<edited>::type::iterator o = set.project<edited>(s);
    shift(std::next(o), delta);
}

uint32_t store::maplb(uint32_t b) const
{
    const overlays::index<source>::type& so = set.get<source>();
    overlays::index<source>::type::const_iterator it = so.upper_bound(b);
    if (it == so.begin())
        return b;
    const overlay& o = *std::prev(it);
    if (o.srclb == b)
        return o.lb;
    return o.lb + (b - o.srclb) + o.seq->lbcnt() - o.srccnt;
}

uint32_t store::lbof(const lbseq* seq) const
{
    overlays::index<bysequence>::type::const_iterator it =
        set.get<bysequence>().find(const_cast<lbseq*>(seq));
    if (it == set.get<bysequence>().end())
        throw error_internal();
    return it->lb;
}

uint32_t store::lbcnt() const
{
    const overlays::index<edited>::type& ed = set.get<edited>();
    if (ed.empty())
        return geo->volspace;
    const overlay& o = *ed.rbegin();
    return o.lb + o.seq->lbcnt() + geo->volspace - (o.srclb + o.srccnt);
}

bool store::isfree(uint32_t srclb, uint32_t n) const
{
    const overlays::index<source>::type& so = set.get<source>();
    if (so.empty())
        return true;
    overlays::index<source>::type::const_iterator next = so.upper_bound(srclb);
    uint32_t limit = next == so.end() ? geo->volspace : next->srclb;
    if (srclb + n < srclb || srclb + n > limit)
        return false;
    if (next != so.begin()) {
        const overlay& prev = *std::prev(next);
        if (prev.srclb + prev.srccnt > srclb)
            return false;
    }
    return true;
}

void store::checkfree(uint32_t srclb, uint32_t n) const
{
    if (!isfree(srclb, n))
        throw error_internal();
}

void store::readsrc(uint64_t srcblock, uint32_t k, unsigned char* buf) const
{
    const uint32_t L = geo->lbsize;
    if (maxblocks / k < L)
        throw std::invalid_argument("too large chunk requested");
    if (!src->read(srcblock * L, buf, k * L))
        throw error_io();
}

void store::getlbs(uint32_t lb, uint32_t count, unsigned char* buf) const
{
    const overlays::index<edited>::type& ed = set.get<edited>();
    const uint32_t L = geo->lbsize;
    overlays::index<edited>::type::const_iterator it = ed.upper_bound(lb);
    while (count != 0) {
        int64_t shift = 0;
        if (it != ed.begin()) {
            const overlay& o = *std::prev(it);
            uint32_t e = o.lb + o.seq->lbcnt();
            shift = shiftafter(o);
            if (lb < e) {
                uint32_t k = std::min(count, e - lb);
                o.seq->getlbs(lb - o.lb, k, buf);
                lb += k;
                count -= k;
                buf += uint64_t(k) * L;
            }
        }
        uint32_t k = std::min(count, lbcnt() - lb);
        if (it != ed.end())
            k = std::min(k, it->lb - lb);
        if (k != 0) {
            readsrc(static_cast<uint64_t>(int64_t(lb) + shift), k, buf);
            lb += k;
            count -= k;
            buf += uint64_t(k) * L;
        }
        if (it == ed.end()) {
            if (count != 0)
                throw error_internal(); // the request ran past the image
        } else {
            ++it;
        }
    }
}

lbfunc store::srcfunc(uint32_t b) const
{
    return boost::bind(&store::maplb, this, b);
}

lbfunc store::seqfunc(const lbseq* seq) const
{
    return boost::bind(&store::lbof, this, seq);
}

} // namespace dravik
