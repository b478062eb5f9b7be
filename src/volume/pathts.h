// The path tables: one ordered set of records, loaded from the source's type
// L table and extended by every added directory, served as the type L and
// the type M table at the places the source had them. An addition enters
// one record and adds its length; directory numbers, parent numbers and
// offsets are given by rank when the tables are next read.
#ifndef EDITABLEISO_VOLUME_PATHTS_H
#define EDITABLEISO_VOLUME_PATHTS_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"
#include "volume/addrshift.h"
#include "volume/ptrec.h"

#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

class datasrc;
class store;

class pathts {
public:
    // The records in path table order, and by the extent a source record
    // named.
    typedef boost::multi_index_container<
        ptrec, boost::multi_index::indexed_by<
                   boost::multi_index::ordered_unique<boost::multi_index::identity<ptrec> >,
                   boost::multi_index::ordered_non_unique<
                       boost::multi_index::member<ptrec, uint32_t, &ptrec::srcext> > > >
        ptrecs;

    // One table of the pair, a block sequence over the shared records.
    class patht final : private lbseq {
    public:
        // Places the table over source blocks [loc, loc + blocks); with
        // remap, each record's location is written as (*remap)(location).
        patht(bool typel, store* st, const geometry* geo, const pathts* owner, uint32_t loc,
              uint32_t blocks, const lbmap* remap = nullptr);
        // The store holds a pointer to it: never copied.
        patht(const patht&) = delete;
        patht& operator=(const patht&) = delete;
        // Changes the table's length to n blocks, moving what follows.
        void resize(uint32_t n);
        // This table's length follows main's from now on (store::follow).
        void follow(const patht& main);
        store* storeof() const { return st; }

    private:
        friend class pathts; // which swaps its length with its records
        uint32_t lbcnt() const override;
        // Writes bytes [B*lb, B*(lb+count)) of the table, zeros past its end.
        void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

        bool typel;
        store* st;
        const geometry* geo;
        const pathts* owner;
        uint32_t blocks;
        const lbmap* remap;
    };

    // Loads the type L table of size bytes at block lloc of src and places
    // both tables; a Joliet table (joliet set) orders UCS-2 identifiers. Throws error_io, error_badfmt (also for a size no table
    // of 65 535 directories reaches), error_unsupfmt (records out of order
    // or repeated) or what the store throws.
    pathts(datasrc* src, store* st, const geometry* geo, uint32_t lloc, uint32_t mloc,
           uint32_t size, bool joliet = false);
    // Its tables hold a pointer to its records: never copied.
    pathts(const pathts&) = delete;
    pathts& operator=(const pathts&) = delete;

    // The tables' size in bytes now.
    uint32_t size() const { return bytes; }
    // The record of the source's directory at source block srcext (the
    // first in table order), or null.
    const ptrec* bysource(uint32_t srcext) const;
    // The first record, in table order, whose location is lb now, or null.
    // Asks every location: for tests and rare paths.
    const ptrec* bylocation(uint32_t lb) const;
    // Serves both tables a second time, over source blocks lloc and mloc,
    // with each location written as f of its location now, and with the
    // tables' length: the path tables of a copy of the tree whose
    // directories f locates. Once at most. Throws what the store throws.
    void shadow(uint32_t lloc, uint32_t mloc, const lbmap& f);
    // Throws unless a directory id can be added under parent:
    // error_badfmt when parent is null, overflow_error when the tables
    // hold 65 535 directories, invalid_argument when the record exists.
    void check(const ptrec* parent, const std::string& id) const;
    void check(uint32_t parentlb, const std::string& id) const
    {
        check(bylocation(parentlb), id);
    }
    // Enters a directory at location under parent, resizing both tables,
    // and returns its record. Requires check to have passed. Throws what
    // the store throws (no room for the tables' growth) or bad_alloc, with
    // nothing changed.
    const ptrec* add(const ptrec* parent, const lbfunc& location, const std::string& id);
    void add(uint32_t parentlb, const lbfunc& location, const std::string& id)
    {
        add(bylocation(parentlb), location, id);
    }
    // Takes r, the record the last add entered, out again, the tables as
    // long as before it: for an addition that failed after its add.
    // Takes no memory.
    void unadd(const ptrec* r) noexcept;

    // What additions change, for images that share one loaded tree (see
    // image/family.h): the records, their numbering and the tables' size.
    struct edits {
        ptrecs recs;
        std::vector<const ptrec*> order;
        bool numbered;
        uint32_t blocks, bytes;
    };
    // A copy of the edits as they are now: the records' parents are the
    // copies' own (number 0 stays this set's). Throws bad_alloc.
    void copyedits(edits& e) const;
    // Exchanges the edits with e, which copyedits made or a swap filled.
    void swapedits(edits& e) noexcept;

private:
    void load(const unsigned char* t, uint32_t size, const store* st);
    // Numbers the records and lays out their offsets, if an addition came
    // since the last time; takes no memory.
    void number() const;
    // Gives both tables n blocks; throws what the store throws, with
    // neither resized.
    void resize(uint32_t n);

    const geometry* geo;
    uint8_t pad; // what identifiers are padded with when ordered
    ptrecs recs;
    // Number 0, which a source record may name as its parent.
    ptrec zero;
    // The records in table order as last numbered, room kept for one more.
    mutable std::vector<const ptrec*> order;
    mutable bool numbered;
    uint32_t blocks;
    uint32_t blocksbefore; // blocks before the last add
    patht ltable;
    patht mtable;
    uint32_t bytes;
    lbmap remap;                    // see shadow
    std::unique_ptr<patht> lcopy, mcopy;
};

} // namespace dravik

#endif
