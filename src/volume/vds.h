// The volume descriptor set: the primary volume descriptor (sector 16), the
// El Torito boot record (17; absent in a data volume), then any enhanced and supplementary volume
// descriptors (the first Joliet one checked as the primary is, for the tree
// the image keeps), and the terminator. Checked once when the source is opened,
// then served, terminator included, from one object per descriptor (see
// voldesc.h).
#ifndef EDITABLEISO_VOLUME_VDS_H
#define EDITABLEISO_VOLUME_VDS_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"
#include "iso/datetime.h"
#include "iso/volid.h"
#include "volume/voldesc.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <stdint.h>
#include <utility>
#include <vector>

namespace dravik {

class datasrc;
class store;

class vds : private lbseq {
public:
    // Where a descriptor's path tables are, and their size in bytes.
    struct tables {
        uint32_t lpath; // type L path table block
        uint32_t mpath; // type M path table block
        uint32_t bytes; // path table size
    };

    // Reads the set from sector 16 of src (no sector past the volume),
    // checks the layout, fills L, S/L and V into geo and places itself in
    // st. rootlen and ptsize are kept, not called; so are jrootlen and
    // jptsize, the Joliet tree's, served once keepjoliet() is called. Throws error_io, error_badfmt, error_unsupfmt,
    // invalid_argument("bad lssize") or what the store throws.
    vds(datasrc* src, store* st, geometry* geo, const lbfunc& rootlen, const lbfunc& ptsize,
        const lbfunc& jrootlen = lbfunc(), const lbfunc& jptsize = lbfunc());
    // The store holds a pointer to it: never copied.
    vds(const vds&) = delete;
    vds& operator=(const vds&) = delete;

    // True when the set holds an El Torito boot record (at sector 17).
    bool hasboot() const;
    uint32_t bootcatlb() const { return catlb; }  // catalog's first block; requires hasboot()
    uint32_t lpathtlb() const { return pt.lpath; }   // type L path table block
    uint32_t mpathtlb() const { return pt.mpath; }   // type M path table block
    uint32_t pathtsize() const { return pt.bytes; } // path table size in bytes
    // The 34-byte root directory record of the primary descriptor copy.
    const unsigned char* rootrec() const;
    // True when an extended area (BEA01, a UDF bridge's recognition
    // sequence) follows the set.
    bool extended() const { return extarea; }
    // True when the set holds a Joliet descriptor (the first one counts).
    bool joliet() const { return jk != 0; }
    // Its path tables and root record; require joliet().
    const tables& joliettables() const { return jpt; }
    const unsigned char* jolietroot() const;
    // Serves the Joliet descriptor with its fields, once its tree is
    // loaded (as a terminator before).
    void keepjoliet() { jlive = true; }
    // Whether the Joliet descriptor is served with its fields now.
    const bool* jolietkept() const { return &jlive; }
    // The volume modification date as served.
    const voltime* dateof() const { return &date; }
    // The number of descriptors, the terminator's included, and the
    // source's sector of descriptor k (S bytes).
    uint16_t descriptors() const { return count; }
    const unsigned char* source(uint16_t k) const { return &copies[size_t(k) * geo->secsize]; }
    // Writes blocks [lb, lb + n) of the set as served now into buf.
    void served(uint32_t lb, uint32_t n, unsigned char* buf) { getlbs(lb, n, buf); }
    // Replaces the volume modification date written from the next read on.
    void setdate(const voltime& t) { date = t; }
    // Replaces the volume identifiers of the primary, enhanced and Joliet
    // descriptors from the next read on.
    void setvolid(const volid& v) { ident = v; }
    const volid& volidof() const { return ident; }
    // Exchanges the date and the identifiers, all that a host's edits
    // change of the set, with another image's over the same loaded tree
    // (see image/family.h).
    void swapdate(voltime& t) noexcept { std::swap(date, t); }
    void swapvolid(volid& v) noexcept { std::swap(ident, v); }

private:
    uint32_t lbcnt() const override;
    // Writes the descriptors as they read now and copies the blocks asked.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    const unsigned char* sector(datasrc* src, uint32_t k);
    void checkprimary(datasrc* src);
    void checkbootrecord();
    void checkrest(datasrc* src);
    void checkenhanced(const unsigned char* d);
    void checkjoliet(const unsigned char* d);
    // which names the descriptor in a refusal ("the primary").
    void checkfields(const unsigned char* d, const char* which) const;
    void checktables(const unsigned char* d, tables* t) const;
    void checkudf(datasrc* src);
    void checkpathtables();
    void makedescs(const lbfunc& rootlen, const lbfunc& ptsize, const lbfunc& jrootlen,
                   const lbfunc& jptsize);

    store* st;
    geometry* geo;
    std::vector<unsigned char> copies; // sectors 16 on, the terminator's at least; descs point in
    std::vector<unsigned char> types;  // kind of each descriptor, the terminator's included
    uint16_t count;                    // descriptors, the terminator included
    uint32_t rootlb;
    uint32_t catlb;
    tables pt;       // the primary's
    uint16_t jk;     // the Joliet descriptor's index in the set, or 0
    tables jpt;      // its tables
    bool jlive;      // its tree is kept
    bool extarea;    // an extended area follows the set
    voltime date;
    volid ident;
    boost::ptr_vector<voldesc> descs; // one per sector of the set
    std::vector<unsigned char> scratch; // the set as served, one read's worth
};

} // namespace dravik

#endif
