// The path tables: one ordered set of records, loaded from the source's type
// L table and extended by every added directory, served as the type L and
// the type M table at the places the source had them.
#ifndef EDITABLEISO_VOLUME_PATHTS_H
#define EDITABLEISO_VOLUME_PATHTS_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"
#include "volume/ptrec.h"

#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>
#include <stdint.h>
#include <string>

namespace dravik {

class datasrc;
class store;

class pathts {
public:
    // The records in path table order, and the same order by position, in
    // which a record's 0-based place is its directory number minus one.
    typedef boost::multi_index_container<
        ptrec, boost::multi_index::indexed_by<
                   boost::multi_index::ordered_unique<boost::multi_index::identity<ptrec> >,
                   boost::multi_index::random_access<> > >
        ptrecs;

    // One table of the pair, a block sequence over the shared records.
    class patht : private lbseq {
    public:
        // Places the table over source blocks [loc, loc + blocks).
        patht(bool typel, store* st, const geometry* geo, const ptrecs* recs, uint32_t loc,
              uint32_t blocks);
        // The store holds a pointer to it: never copied.
        patht(const patht&) = delete;
        patht& operator=(const patht&) = delete;
        // Changes the table's length to n blocks, moving what follows.
        void resize(uint32_t n);

    private:
        uint32_t lbcnt() const override;
        // Writes bytes [B*lb, B*(lb+count)) of the table, zeros past its end.
        void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

        bool typel;
        store* st;
        const geometry* geo;
        const ptrecs* recs;
        uint32_t blocks;
    };

    // Loads the type L table of size bytes at block lloc of src and places
    // both tables. Throws error_io, error_badfmt (also for a size no table
    // of 65 535 directories reaches), error_unsupfmt (records out of order
    // or repeated) or what the store throws.
    pathts(datasrc* src, store* st, const geometry* geo, uint32_t lloc, uint32_t mloc,
           uint32_t size);
    // Its tables hold a pointer to its records: never copied.
    pathts(const pathts&) = delete;
    pathts& operator=(const pathts&) = delete;

    // The tables' size in bytes now.
    uint32_t size() const { return bytes; }
    // Throws unless a directory id can be added under the directory at
    // block parentlb: error_badfmt when no record carries parentlb,
    // overflow_error when the tables hold 65 535 directories,
    // invalid_argument when the record exists.
    void check(uint32_t parentlb, const std::string& id) const;
    // Enters a directory at location under the one at parentlb, renumbering
    // and resizing both tables. Requires check to have passed.
    void add(uint32_t parentlb, const lbfunc& location, const std::string& id);

private:
    void load(const unsigned char* t, uint32_t size, const store* st);
    // Directory number and level of the first record at parentlb; the
    // number is 0 when none carries it.
    uint16_t findparent(uint32_t parentlb, uint32_t* level) const;
    void renumber(size_t k);

    const geometry* geo;
    ptrecs recs;
    uint32_t blocks;
    patht ltable;
    patht mtable;
    uint32_t bytes;
};

} // namespace dravik

#endif
