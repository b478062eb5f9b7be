// The block store: the map from a block of the edited image to its
// contents. Sequences are laid as overlays over runs of source blocks or
// appended at the end; every block no overlay covers is the source block
// shifted by the growth of the overlays before it. The store owns none of
// the sequences.
#ifndef EDITABLEISO_STORE_STORE_H
#define EDITABLEISO_STORE_STORE_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <stdint.h>

namespace dravik {

class datasrc;

struct overlay {
    uint32_t lb;     // first block of the sequence in the edited image
    uint32_t srclb;  // first source block replaced; V when appended
    uint32_t srccnt; // number of source blocks replaced; 0 when appended
    lbseq* seq;      // not owned
};

class store {
public:
    // An empty store over src, reading L and V from geo.
    store(datasrc* src, const geometry* geo);

    // Lays seq over source blocks [srclb, srclb + srccnt), starting where
    // srclb lies now. Throws error_internal when the run is not free.
    void place(uint32_t srclb, uint32_t srccnt, lbseq* seq);
    // Lays seq at the end of the block space and returns its first block.
    // Throws invalid_argument when the image would pass 2^32 - 1 blocks.
    uint32_t append(lbseq* seq);
    // Takes seq, just appended, out again, for an addition that failed
    // after its append.
    void unappend(const lbseq* seq) noexcept;
    // seq, still reporting its old length, is about to change it by delta
    // blocks: moves every later overlay. Throws as append when growing.
    void resize(const lbseq* seq, int32_t delta);
    // The block of the edited image that holds what source block b held.
    uint32_t maplb(uint32_t b) const;
    // The current first block of seq, which must be in the store.
    uint32_t lbof(const lbseq* seq) const;
    // The number of blocks of the edited image.
    uint32_t lbcnt() const;
    // Writes blocks [lb, lb + count) into buf (count * L bytes); requires the
    // range within lbcnt(). Throws error_io on a failed source read,
    // invalid_argument for a source run past 32-bit byte counts, and what a
    // sequence throws.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) const;
    // True when [srclb, srclb + n) is free to place.
    bool isfree(uint32_t srclb, uint32_t n) const;
    // Throws error_internal unless isfree(srclb, n).
    void checkfree(uint32_t srclb, uint32_t n) const;

    // lbfunc of maplb(b), for locations read from the source.
    lbfunc srcfunc(uint32_t b) const;
    // lbfunc of lbof(seq), for sequences of the edited image.
    lbfunc seqfunc(const lbseq* seq) const;

private:
    struct edited {};
    struct bysequence {};
    struct source {};

    typedef boost::multi_index_container<
        overlay,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<edited>,
                boost::multi_index::member<overlay, uint32_t, &overlay::lb> >,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<bysequence>,
                boost::multi_index::member<overlay, lbseq*, &overlay::seq> >,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<source>,
                boost::multi_index::member<overlay, uint32_t, &overlay::srclb> > > >
        overlays;

    void enter(const overlay& o);
    void shift(overlays::index<edited>::type::iterator from, int32_t delta);
    void readsrc(uint64_t srcblock, uint32_t k, unsigned char* buf) const;

    overlays set;
    datasrc* src;
    const geometry* geo;
};

} // namespace dravik

#endif
