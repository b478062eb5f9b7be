#include "store/store.h"

#include "editableiso.h"
#include "runtime/errors.h"
#include "store/readall.h"

#include <boost/bind/bind.hpp>
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string.h>

namespace dravik {

namespace {

const uint32_t maxblocks = 0xFFFFFFFFu;

size_t lowbit(size_t j)
{
    return j & (~j + 1);
}

// Edited order: by source block; at one block a placed sequence that
// replaces no block, then the appended ones, then one that replaces the
// block (it lies where the block lies, after what was appended before it);
// equal keys keep the order they were entered in.
int rank(uint32_t srccnt, bool appended)
{
    return appended ? 1 : srccnt == 0 ? 0 : 2;
}

bool keyless(uint32_t asrc, int arank, uint32_t bsrc, int brank)
{
    if (asrc != bsrc)
        return asrc < bsrc;
    return arank < brank;
}

} // namespace

store::store(datasrc* s, const geometry* g)
    : unsorted(false), growth(0), appended(0), changes(0), memoi(0), memolb(0), memoat(UINT64_MAX),
      deferred(nullptr), deferredextra(0), stale(false), tail(false),
      tailfrom(0), tailend(0), src(s), geo(g)
{
}

uint32_t store::tosector(uint64_t n) const
{
    const uint32_t lps = geo->lbpersec;
    return (lps - uint32_t(n % lps)) % lps;
}

int64_t store::runendbefore(size_t i) const
{
    return i == 0 ? 0 : int64_t(set[i - 1].srclb) + set[i - 1].srccnt;
}

int64_t store::before(size_t i) const
{
    int64_t sum = 0;
    for (size_t j = i; j != 0; j -= lowbit(j))
        sum += tree[j - 1];
    return sum;
}

void store::addspan(size_t i, int64_t d)
{
    ++changes;
    for (size_t j = i + 1; j <= tree.size(); j += lowbit(j))
        tree[j - 1] += d;
}

void store::pushspan()
{
    ++changes;
    // Node j covers spans (j - lowbit(j), j].
    const size_t j = set.size();
    tree.push_back(spanof(j - 1) + before(j - 1) - before(j - lowbit(j)));
}

size_t store::spansupto(uint32_t lb) const
{
    size_t pos = 0;
    int64_t rest = lb;
    size_t step = 1;
    while (step * 2 <= tree.size())
        step *= 2;
    for (; step != 0; step /= 2)
        if (pos + step <= tree.size() && tree[pos + step - 1] <= rest) {
            pos += step;
            rest -= tree[pos - 1];
        }
    return pos;
}

void store::catchup() const
{
    // Each leaves the list before it lays out, so a catch-up that its own
    // layout asks for finds the rest.
    while (lbseq* q = deferred) {
        deferred = q->nextdeferred;
        q->nextdeferred = nullptr;
        q->deferred = false;
        deferredextra -= q->extra;
        q->extra = 0;
        q->catchup();
    }
}

void store::defer(lbseq* seq, uint32_t extra)
{
    if (!seq->deferred) {
        seq->deferred = true;
        seq->nextdeferred = deferred;
        deferred = seq;
    }
    // A follower grows with it.
    if (seq->follower)
        extra = extra > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * extra;
    deferredextra += int64_t(extra) - seq->extra;
    seq->extra = extra;
}

void store::follow(const lbseq* seq, lbseq* copy)
{
    const size_t i = slotof(seq), j = slotof(copy);
    if (seq->follower || set[i].blocks != set[j].blocks)
        throw error_internal(because(ix_internal, "a copy that does not match what it follows"));
    lbseq* s = set[i].seq;
    s->follower = copy;
    if (s->deferred)
        defer(s, s->extra);
}

void store::unfollow(lbseq* seq) noexcept
{
    seq->follower = nullptr;
}

lbseq* store::seqat(uint32_t lb, uint32_t* first) const
{
    settle();
    const size_t i = spansupto(lb);
    if (i == set.size())
        return nullptr;
    const int64_t start = before(i) + gapof(i) + set[i].lead;
    if (lb < start || lb >= start + set[i].blocks)
        return nullptr;
    *first = uint32_t(start);
    return set[i].seq;
}

uint32_t store::boundcnt() const
{
    const int64_t n = int64_t(srcend()) + growth + deferredextra;
    return n > int64_t(maxblocks) ? maxblocks : uint32_t(n);
}

void store::settle() const
{
    catchup();
    sort();
}

void store::sort() const
{
    if (!unsorted)
        return;
    restamp();
    // Placed before appended, placed by source block; ties keep the order
    // they were entered in, which the slots still tell. Sorting in place
    // takes no memory, so a read never fails for want of it.
    std::sort(set.begin(), set.end(), [](const overlay& a, const overlay& b) {
        const int ra = rank(a.srccnt, a.appended), rb = rank(b.srccnt, b.appended);
        if (keyless(a.srclb, ra, b.srclb, rb))
            return true;
        if (keyless(b.srclb, rb, a.srclb, ra))
            return false;
        return a.seq->slot < b.seq->slot;
    });
    tree.clear();
    for (size_t i = 0; i < set.size(); ++i) {
        set[i].seq->slot = uint32_t(i);
        tree.push_back(0);
    }
    for (size_t i = 0; i < set.size(); ++i) {
        tree[i] += spanof(i);
        const size_t up = (i + 1) + lowbit(i + 1);
        if (up <= tree.size())
            tree[up - 1] += tree[i];
    }
    unsorted = false;
    ++changes;
}

void store::enter(const overlay& o)
{
    if (o.seq->slot != lbseq::unlaid || set.size() >= lbseq::unlaid)
        throw error_internal(because(ix_internal, "a structure laid twice, or too many structures"));
    set.reserve(set.size() + 1 > set.capacity() ? 2 * set.size() + 8 : set.size() + 1);
    tree.reserve(set.capacity());
    const bool inorder =
        !unsorted &&
        (set.empty() || !keyless(o.srclb, rank(o.srccnt, o.appended), set.back().srclb,
                                 rank(set.back().srccnt, set.back().appended)));
    if (!inorder && !unsorted && o.appended && beforetail(o)) {
        growth += int64_t(o.lead) + o.blocks + o.trail - o.srccnt;
        return;
    }
    set.push_back(o);
    o.seq->slot = uint32_t(set.size() - 1);
    if (inorder)
        pushspan();
    else
        unsorted = true;
    growth += int64_t(o.lead) + o.blocks + o.trail - o.srccnt;
}

bool store::beforetail(const overlay& o)
{
    // The few placed overlays of the tail (a GPT's backup) that sort after
    // an appended one step back by one, so that appending stays cheap.
    const size_t most = 4;
    const int r = rank(o.srccnt, o.appended);
    size_t k = 0;
    while (k < set.size() && k <= most &&
           keyless(o.srclb, r, set[set.size() - 1 - k].srclb,
                   rank(set[set.size() - 1 - k].srccnt, set[set.size() - 1 - k].appended)))
        ++k;
    if (k == 0 || k > most)
        return false;
    overlay moved[most];
    for (size_t i = 0; i < k; ++i)
        moved[i] = set[set.size() - k + i];
    set.resize(set.size() - k);
    tree.resize(tree.size() - k);
    set.push_back(o);
    o.seq->slot = uint32_t(set.size() - 1);
    pushspan();
    for (size_t i = 0; i < k; ++i) {
        set.push_back(moved[i]);
        moved[i].seq->slot = uint32_t(set.size() - 1);
        pushspan();
    }
    return true;
}

void store::place(uint32_t srclb, uint32_t srccnt, lbseq* seq)
{
    checkfree(srclb, srccnt);
    const overlay o = {srclb, srccnt, seq->lbcnt(), false, seq, 0, 0};
    std::multiset<std::pair<uint32_t, uint32_t> >::iterator r =
        runs.insert(std::make_pair(srclb, srccnt));
    try {
        enter(o);
    } catch (...) {
        runs.erase(r);
        throw;
    }
}

uint32_t store::append(lbseq* seq)
{
    // The bound first, which needs no layout; the exact count only near
    // the end of the block space.
    // Room for the sequence, the zeros that may lead it and those that
    // trail it to a sector boundary.
    const uint32_t len = seq->lbcnt(), trail = tosector(len);
    const uint64_t need = uint64_t(len) + trail + (appended == 0 ? geo->lbpersec - 1u : 0u);
    if (maxblocks - boundcnt() < need && maxblocks - lbcnt() < need)
        throw std::invalid_argument("not enough space available in the image");
    const uint32_t n = uint32_t(int64_t(geo->volspace) + growth);
    const overlay o = {appendpoint(), 0, len, true, seq, 0, trail};
    enter(o);
    ++appended;
    // The first appended sequence starts a sector: zeros lead it when the
    // blocks before it end inside one.
    if (appended == 1 && geo->lbpersec > 1) {
        catchup(); // the lead depends on every length before it
        const size_t i = slotof(seq);
        const uint32_t lead = tosector(firstof(i));
        set[i].lead = lead;
        growth += lead;
        addspan(i, lead);
        return firstof(i);
    }
    // With a tail the sequence lies before it, which takes the layout.
    return tail ? firstof(slotof(seq)) : n;
}

void store::keeptail(uint32_t from, uint32_t end)
{
    for (const overlay& o : set)
        if (o.appended)
            throw error_internal(because(ix_internal, "the data after the volume kept after an addition"));
    if (from > end || from > geo->volspace)
        throw error_internal(because(ix_internal, "the data after the volume begins at block ", from,
                                     ", past its end or the volume's"));
    // No placed run may cross the append point.
    for (const std::pair<uint32_t, uint32_t>& r : runs)
        if (r.first < from && from < r.first + r.second)
            throw error_internal(because(ix_overlap, "a structure at block ", r.first,
                                         " lies across the end of the ISO 9660 data at block ", from));
    tail = true;
    tailfrom = from;
    tailend = end;
}

void store::unappend(const lbseq* seq) noexcept
{
    sort();
    // The last appended: the last overlay, or the last before the placed
    // ones that the tail holds.
    size_t i = set.size();
    while (i != 0 && !set[i - 1].appended)
        --i;
    if (i == 0 || set[i - 1].seq != seq)
        return;
    --i;
    growth -= ownof(i);
    --appended;
    set[i].seq->slot = lbseq::unlaid;
    if (i + 1 == set.size()) {
        set.pop_back();
        tree.pop_back();
        return;
    }
    // Erasing moves no memory; the next read rebuilds the tree.
    set.erase(set.begin() + std::ptrdiff_t(i));
    for (size_t j = i; j < set.size(); ++j)
        set[j].seq->slot = uint32_t(j);
    tree.pop_back();
    unsorted = true;
    ++changes;
}

void store::copyedits(const store& o)
{
    if (o.deferred)
        throw error_internal(because(ix_internal, "a block map copied with a layout pending"));
    // Room for a handful of sequences more, so that the few additions of
    // one image do not double the copy.
    const size_t room = o.set.size() + 16;
    set.reserve(room);
    tree.reserve(room);
    set.assign(o.set.begin(), o.set.end());
    tree.assign(o.tree.begin(), o.tree.end());
    unsorted = o.unsorted;
    growth = o.growth;
    appended = o.appended;
    changes = o.changes;
    memoi = o.memoi;
    memolb = o.memolb;
    memoat = o.memoat;
}

void store::swapedits(store& o) noexcept
{
    set.swap(o.set);
    tree.swap(o.tree);
    std::swap(unsorted, o.unsorted);
    std::swap(growth, o.growth);
    std::swap(appended, o.appended);
    std::swap(changes, o.changes);
    std::swap(memoi, o.memoi);
    std::swap(memolb, o.memolb);
    std::swap(memoat, o.memoat);
    // The sequences take their slots again when a slot is next asked for:
    // reading blocks that no slot finds costs no walk of the overlays.
    stale = true;
}

void store::restamp() const
{
    if (!stale)
        return;
    for (size_t i = 0; i < set.size(); ++i)
        set[i].seq->slot = uint32_t(i);
    stale = false;
}

size_t store::slotof(const lbseq* seq) const
{
    restamp();
    sort();
    if (seq->slot >= set.size() || set[seq->slot].seq != seq)
        throw error_internal(because(ix_internal, "a structure the block map does not hold"));
    return seq->slot;
}

int64_t store::growthof(size_t i, int32_t delta) const
{
    const int64_t blocks = int64_t(set[i].blocks) + delta;
    const uint32_t trail = set[i].appended ? tosector(uint64_t(blocks)) : 0;
    return blocks + trail - (int64_t(set[i].blocks) + set[i].trail);
}

void store::resize(const lbseq* seq, int32_t delta)
{
    // A growth needs no layout caught up on: spans are independent.
    const size_t i = slotof(seq);
    const lbseq* f = set[i].seq->follower;
    const size_t j = f ? slotof(f) : i;
    const int64_t d = growthof(i, delta) + (f ? growthof(j, delta) : 0);
    if (d > 0 && int64_t(maxblocks) - boundcnt() < d && int64_t(maxblocks) - lbcnt() < d)
        throw std::invalid_argument("not enough space available in the image");
    grow(i, delta);
    if (f)
        grow(j, delta);
}

void store::grow(size_t i, int32_t delta)
{
    const int64_t d = growthof(i, delta);
    set[i].blocks = uint32_t(int64_t(set[i].blocks) + delta);
    set[i].trail = set[i].appended ? tosector(set[i].blocks) : 0;
    growth += d;
    addspan(i, d);
}

uint32_t store::firstof(size_t i) const
{
    return uint32_t(before(i) + gapof(i) + set[i].lead);
}

uint32_t store::maplb(uint32_t b) const
{
    settle();
    // The last overlay whose run starts at or before b: the one found last
    // time while nothing changed, as for the records of one directory
    // block, or a search.
    size_t i = memoi;
    if (memoat != changes || i >= set.size() || set[i].srclb > b ||
        (i + 1 < set.size() && set[i + 1].srclb <= b)) {
        std::vector<overlay>::const_iterator it = std::upper_bound(
            set.cbegin(), set.cend(), b, [](uint32_t x, const overlay& o) { return x < o.srclb; });
        if (it == set.begin())
            return b;
        i = size_t(it - set.cbegin()) - 1;
        memoi = i;
        memolb = firstof(i);
        memoat = changes;
    }
    const overlay& o = set[i];
    const uint32_t lb = memolb;
    if (o.srclb == b && !o.appended)
        return lb;
    return lb + (b - o.srclb) + o.blocks + o.trail - o.srccnt;
}

uint32_t store::lbof(const lbseq* seq) const
{
    catchup();
    return firstof(slotof(seq));
}

uint32_t store::lbcnt() const
{
    catchup();
    return uint32_t(int64_t(srcend()) + growth);
}

bool store::isfree(uint32_t srclb, uint32_t n) const
{
    if (set.empty())
        return true;
    std::multiset<std::pair<uint32_t, uint32_t> >::const_iterator next =
        runs.upper_bound(std::make_pair(srclb, maxblocks));
    const uint32_t limit = next == runs.end() ? srcend() : next->first;
    if (srclb + n < srclb || srclb + n > limit)
        return false;
    if (next != runs.begin()) {
        const std::pair<uint32_t, uint32_t>& prev = *std::prev(next);
        if (prev.first + prev.second > srclb)
            return false;
    }
    return true;
}

bool store::midrun(uint32_t b) const
{
    std::multiset<std::pair<uint32_t, uint32_t> >::const_iterator next =
        runs.upper_bound(std::make_pair(b, maxblocks));
    if (next == runs.begin())
        return false;
    const std::pair<uint32_t, uint32_t>& r = *std::prev(next);
    return r.first < b && b - r.first < r.second;
}

void store::checkfree(uint32_t srclb, uint32_t n) const
{
    if (!isfree(srclb, n))
        throw error_internal(because(ix_overlap, "two structures of the source claim block ", srclb,
                                     n > 1 ? " or one of the " : "", n > 1 ? n - 1 : nonum,
                                     n > 1 ? " after it" : ""));
}

void store::readsrc(uint64_t srcblock, uint32_t k, unsigned char* buf) const
{
    // A run of 4 GiB or more in reads of the most whole blocks below 4 GiB.
    const uint32_t L = geo->lbsize;
    if (!readall(src, srcblock * L, uint64_t(k) * L, buf, maxblocks / L * L))
        throw readfail(srcblock);
}

template <class F>
void store::walk(uint32_t lb, uint32_t count, F f) const
{
    settle();
    piece p = piece();
    // Hands f the run from lb up to until (or count), as a piece of kind k.
    const auto take = [&](piece::kinds k, int64_t until) {
        p.kind = k;
        p.lb = lb;
        p.count = uint32_t(std::min<int64_t>(count, until - lb));
        f(p);
        lb += p.count;
        count -= p.count;
    };
    // Overlay i begins its span at base: source blocks up to its first
    // block, then its sequence; the source runs on after the last.
    size_t i = spansupto(lb);
    int64_t base = before(i);
    while (count != 0) {
        const bool last = i == set.size();
        const int64_t from = runendbefore(i);
        const int64_t first = last ? int64_t(lbcnt()) : base + (int64_t(set[i].srclb) - from);
        if (lb < first) {
            p.srcblock = uint64_t(from + (int64_t(lb) - base));
            take(piece::source, first);
        }
        if (last) {
            if (count != 0)
                throw error_internal(because(ix_range, "a read ran past the image"));
            break;
        }
        // Zeros up to the sequence's first block, the sequence, zeros
        // after it to a sector boundary.
        const int64_t start = first + set[i].lead, end = start + set[i].blocks;
        const int64_t stop = end + set[i].trail;
        if (count != 0 && lb < start)
            take(piece::zeros, start);
        if (count != 0 && lb < end) {
            p.seq = set[i].seq;
            p.first = uint32_t(lb - start);
            p.srclb = set[i].srclb;
            p.srccnt = set[i].appended ? 0 : set[i].srccnt;
            take(piece::sequence, end);
        }
        if (count != 0 && lb < stop)
            take(piece::zeros, stop);
        base = stop;
        ++i;
    }
}

void store::getlbs(uint32_t lb, uint32_t count, unsigned char* buf) const
{
    const uint32_t L = geo->lbsize;
    walk(lb, count, [&](const piece& p) {
        if (p.kind == piece::source)
            readsrc(p.srcblock, p.count, buf);
        else if (p.kind == piece::zeros)
            memset(buf, 0, uint64_t(p.count) * L);
        else
            p.seq->getlbs(p.first, p.count, buf);
        buf += uint64_t(p.count) * L;
    });
}

std::vector<store::piece> store::pieces() const
{
    std::vector<piece> all;
    walk(0, lbcnt(), [&](const piece& p) { all.push_back(p); });
    return all;
}

namespace {

// The lbfuncs of the store: two words each, small enough for the function
// object to hold them in place, so that a record's location takes no
// allocation of its own.
class srcat {
public:
    srcat(const store* s, uint32_t b) : st(s), block(b) {}
    uint32_t operator()() const { return st->maplb(block); }

private:
    const store* st;
    uint32_t block;
};

class seqlb {
public:
    seqlb(const store* s, const lbseq* q) : st(s), seq(q) {}
    uint32_t operator()() const { return st->lbof(seq); }

private:
    const store* st;
    const lbseq* seq;
};

} // namespace

lbfunc store::srcfunc(uint32_t b) const
{
    return srcat(this, b);
}

lbfunc store::seqfunc(const lbseq* seq) const
{
    return seqlb(this, seq);
}

} // namespace dravik
