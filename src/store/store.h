// The block store: the map from a block of the edited image to its
// contents. Sequences are laid as overlays over runs of source blocks or
// appended at the end; every block no overlay covers is the source block
// shifted by the growth of the overlays before it. The store owns none of
// the sequences.
//
// The overlays stand in edited order (by source block, the appended ones at
// the append point before any placed there), and each keeps only its span: the source blocks between
// it and the one before, plus its own blocks. A first block is the sum of
// the spans before it, kept in a Fenwick tree, so that a growth is one
// update however many overlays follow.
//
// When a sector holds several blocks (S > L), appended sequences begin at
// sector boundaries and each fills whole sectors: zero blocks lead the
// first appended sequence up to a sector boundary and trail each appended
// sequence up to the next. Growths of placed sequences must be whole
// sectors, so that what follows keeps its place within its sector.
#ifndef EDITABLEISO_STORE_STORE_H
#define EDITABLEISO_STORE_STORE_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"

#include <set>
#include <stdint.h>
#include <utility>
#include <vector>

namespace dravik {

class datasrc;

class store {
public:
    // An empty store over src, reading L and V from geo.
    store(datasrc* src, const geometry* geo);
    store(const store&) = delete;
    store& operator=(const store&) = delete;

    // Lays seq over source blocks [srclb, srclb + srccnt), starting where
    // srclb lies now. Throws error_internal when the run is not free or
    // seq is laid already.
    void place(uint32_t srclb, uint32_t srccnt, lbseq* seq);
    // Lays seq at the end of the block space, at a sector boundary, and
    // returns its first block (before the deferred layouts, if any are
    // pending). Throws
    // invalid_argument when the image would pass 2^32 - 1 blocks,
    // error_internal when seq is laid already.
    uint32_t append(lbseq* seq);
    // Takes seq, the last one appended, out again, for an addition that
    // failed after its append.
    void unappend(const lbseq* seq) noexcept;
    // seq, still reporting its old length, is about to change it by delta
    // blocks: moves every later overlay. Throws as append when growing.
    void resize(const lbseq* seq, int32_t delta);
    // copy, laid, changes its length by every delta seq changes its own
    // by from now on (its blocks copy seq's). Requires seq to have no
    // follower yet and the same length as copy.
    void follow(const lbseq* seq, lbseq* copy);
    // seq has no follower again, for an addition that failed after its
    // follow (a pending bound stays as it was, loose). Takes no memory.
    void unfollow(lbseq* seq) noexcept;
    // The sequence that serves block lb of the edited image, with its first
    // block in *first; null when lb is a source block or a zero block.
    lbseq* seqat(uint32_t lb, uint32_t* first) const;
    // The block of the edited image that holds what source block b held.
    uint32_t maplb(uint32_t b) const;
    // The current first block of seq, which must be in the store.
    uint32_t lbof(const lbseq* seq) const;
    // The number of blocks of the edited image.
    uint32_t lbcnt() const;
    // seq, which is laid, has a layout to catch up on that may grow it by up
    // to extra blocks: the store has it catch up before it next answers
    // for a position, a length or a block. Any number of sequences may
    // wait at once (each layout is its own); takes no memory.
    void defer(lbseq* seq, uint32_t extra);
    // lbcnt() as it stands before the deferred layouts, plus the most that
    // they may add: an upper bound of lbcnt(), at no cost.
    uint32_t boundcnt() const;
    // Writes blocks [lb, lb + count) into buf (count * L bytes); requires the
    // range within lbcnt(). A source run is one read, or for 4 GiB or more
    // reads of the most whole blocks below 4 GiB, in order. Throws error_io
    // on a failed source read, and what a sequence throws.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) const;
    // One run of the edited image as getlbs serves it.
    struct piece {
        enum kinds { source, zeros, sequence };
        kinds kind;
        uint32_t lb, count; // the run's blocks in the edited image
        uint64_t srcblock;  // source: the source block at lb
        // sequence: the sequence, its block at lb, and the source blocks it
        // replaces (srccnt 0 when appended)
        lbseq* seq;
        uint32_t first, srclb, srccnt;
    };
    // Every run of the image, in order. Throws bad_alloc, and error_internal
    // as getlbs.
    std::vector<piece> pieces() const;
    // Keeps the source blocks [from, end) of a hybrid image (data after the
    // volume, a partition table's backup) after every appended sequence:
    // additions go in before them, and a sequence placed among them moves
    // with them. Without a call both are V. Requires from <= end, from
    // <= V and nothing appended yet; throws error_internal otherwise.
    void keeptail(uint32_t from, uint32_t end);
    // The source block before which sequences are appended.
    uint32_t appendpoint() const { return tail ? tailfrom : geo->volspace; }
    // The number of source blocks the image serves.
    uint32_t srcend() const { return tail ? tailend : geo->volspace; }
    // The block where source block V lies now (the edited volume's size).
    uint32_t volend() const { return lbcnt() - (srcend() - geo->volspace); }
    // True when [srclb, srclb + n) is free to place.
    bool isfree(uint32_t srclb, uint32_t n) const;
    // True when source block b lies inside a placed run past its first
    // block: its contents are rewritten and nothing of it has a place now.
    bool midrun(uint32_t b) const;
    // Throws error_internal unless isfree(srclb, n).
    void checkfree(uint32_t srclb, uint32_t n) const;

    // Images that share one loaded tree (image/family.h) each keep their
    // own edits of the store: the overlays, their spans and what is
    // memoised of them. The source runs placed and the kept tail are fixed
    // once the tree is loaded and stay with the live store.
    //
    // Copies o's edits into this store, an empty one that serves nothing
    // (a keeper of edits, never read). Requires none deferred in o;
    // throws bad_alloc, error_internal when some are.
    void copyedits(const store& o);
    // Exchanges the edits with o, a keeper; every sequence laid takes its
    // slot in this store again before a slot is next used. Requires none
    // deferred in either.
    void swapedits(store& o) noexcept;
    // Has every deferred sequence catch up now (before a swap).
    void flush() const { catchup(); }

    // lbfunc of maplb(b), for locations read from the source.
    lbfunc srcfunc(uint32_t b) const;
    // lbfunc of lbof(seq), for sequences of the edited image.
    lbfunc seqfunc(const lbseq* seq) const;

private:
    struct overlay {
        uint32_t srclb;  // first source block replaced; appendpoint() when appended
        uint32_t srccnt; // number of source blocks replaced; 0 when appended
        uint32_t blocks; // the sequence's length as last told
        bool appended;
        lbseq* seq;      // not owned
        uint32_t lead;   // zero blocks before it (the first appended one)
        uint32_t trail;  // zero blocks after it to a sector boundary (appended)
    };

    // Blocks from n to the next sector boundary.
    uint32_t tosector(uint64_t n) const;
    // The blocks overlay i takes besides the source blocks before it.
    int64_t ownof(size_t i) const
    {
        return int64_t(set[i].lead) + set[i].blocks + set[i].trail;
    }

    // The end of the source run that the overlay before overlay i replaced
    // (0 for the first).
    int64_t runendbefore(size_t i) const;
    // Source blocks before overlay i: from runendbefore(i) to its own run.
    int64_t gapof(size_t i) const { return int64_t(set[i].srclb) - runendbefore(i); }
    int64_t spanof(size_t i) const { return gapof(i) + ownof(i); }
    // Sum of the spans of overlays [0, i).
    int64_t before(size_t i) const;
    // Adds d to the span of overlay i.
    void addspan(size_t i, int64_t d);
    // Appends the Fenwick node of the last overlay.
    void pushspan();
    // The number of overlays whose spans end at or before lb.
    size_t spansupto(uint32_t lb) const;
    // Overlays placed out of source order since the last sort are put in
    // order, the tree and the slots rebuilt.
    void settle() const;
    // The second half of settle: the order and the tree only.
    void sort() const;
    // The deferred sequences catch up.
    void catchup() const;
    // After a swap (stale): every laid sequence takes its slot here again.
    void restamp() const;
    size_t slotof(const lbseq* seq) const;
    // The blocks overlay i would add to the image with delta more of its own.
    int64_t growthof(size_t i, int32_t delta) const;
    // Changes overlay i's length by delta, moving every later one.
    void grow(size_t i, int32_t delta);
    uint32_t firstof(size_t i) const;
    void enter(const overlay& o);
    // Enters o, appended, before the placed overlays at the end that sort
    // after it, when they are few; false, and nothing changed, otherwise.
    // Requires the overlays settled and room reserved for one more.
    bool beforetail(const overlay& o);
    void readsrc(uint64_t srcblock, uint32_t k, unsigned char* buf) const;
    // Calls f(piece) for each run of [lb, lb + count) in order; requires
    // the range within lbcnt().
    template <class F> void walk(uint32_t lb, uint32_t count, F f) const;

    mutable std::vector<overlay> set;  // in edited order once settled
    mutable std::vector<int64_t> tree; // Fenwick tree over the spans, 1-based
    mutable bool unsorted;
    std::multiset<std::pair<uint32_t, uint32_t> > runs; // placed source runs
    int64_t growth; // blocks of every sequence less the source blocks replaced
    uint32_t appended; // the number of appended sequences
    // Counts every change of the spans or their order; the last overlay
    // maplb found (memoi, first block memolb) holds while it stands at memoat.
    mutable uint64_t changes;
    mutable size_t memoi;
    mutable uint32_t memolb;
    mutable uint64_t memoat;
    mutable lbseq* deferred;       // sequences with a layout to catch up on
    mutable int64_t deferredextra; // the most they may grow by, together
    // The slots the sequences hold are another store's since a swap.
    mutable bool stale;
    bool tail;
    uint32_t tailfrom, tailend;
    datasrc* src;
    const geometry* geo;
};

} // namespace dravik

#endif
