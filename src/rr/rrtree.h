// The System Use Sharing Protocol and Rock Ridge state of one image: what
// the root's first record says (SP and its skip length, ER, the form of
// PX), the source blocks that hold continuation areas, and the reading of
// every source record's System Use field into the field served, with the
// numbers that must follow the edit made live.
#ifndef EDITABLEISO_RR_RRTREE_H
#define EDITABLEISO_RR_RRTREE_H

#include "iso/sufield.h"
#include "rr/ceblock.h"
#include "rr/newentries.h"
#include "rr/rripentry.h"
#include "store/geometry.h"

#include <map>
#include <utility>
#include <memory>
#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class store;

namespace rr {

// The attributes a record's Rock Ridge entries give its entry.
struct attrs {
    px_entry px;
    bool haspx = false;
    dirtime t = {};
    bool hastime = false;
};

// The lbfunc target of a directory's link count: base as recorded plus the
// directories added in it. A base below 2 is a count the mastering tool did
// not keep, and stays.
class linkcount {
public:
    linkcount(uint32_t recorded, const uint32_t* count) : base(recorded), added(count) {}
    uint32_t operator()() const { return base < 2 ? base : base + *added; }

private:
    uint32_t base;
    const uint32_t* added;
};

class rrtree {
public:
    // Continuation areas followed from one System Use field at most, and
    // in the whole tree at most (by default): past either, the CE entries
    // that lead further are served with live locations but not read.
    static constexpr unsigned maxareas = 32;
    static constexpr uint32_t maxtotal = 1u << 20;

    // kept: the host asked for the system use fields to be kept; without
    // it load returns null and nothing is ever read or placed. total
    // bounds the continuation areas read in all.
    rrtree(datasrc* src, store* st, const geometry* geo, bool kept, uint32_t total = maxtotal);
    rrtree(const rrtree&) = delete;
    rrtree& operator=(const rrtree&) = delete;

    bool kept() const { return keep; }
    // The root's first record began with SP.
    bool susp() const { return sp; }
    // And the tree carries Rock Ridge (an RRIP ER, or RR or PX at the root).
    bool rockridge() const { return sp && rrip; }
    // The root's field has RR entries (RRIP 1.09 style): additions get one.
    bool userr() const { return rrentry; }
    // PX entries carry serial numbers (the 44-byte form).
    bool serials() const { return longpx; }
    // LEN_SKP of the SP entry: bytes before the entries of every other field.
    uint8_t skip() const { return skp; }
    // A serial number no entry of the tree carries yet; take() it when an
    // addition that used it is done.
    uint32_t nextserial() const { return serial; }
    void take() { ++serial; }
    // Exchanges the next serial number with another image's over the same
    // loaded tree (see image/family.h).
    void swapserial(uint32_t& s) noexcept { std::swap(serial, s); }

    // The System Use field of the well-formed source record raw, as served:
    // its bytes, and live fields for the locations of CE, CL and PL entries
    // (in it and in the continuation areas it leads to) and, when added is
    // not null (raw describes a directory; *added counts the directories
    // added to it), for the link count of PX. rootself is set for the
    // root's first record, where SP and ER are looked for. Fills *found
    // with the record's PX and TF. Null when !kept(). Throws error_io, or
    // what the store throws when a continuation area lies in a block that
    // another structure replaces.
    std::shared_ptr<sufield> load(const unsigned char* raw, bool rootself, const uint32_t* added,
                                  attrs* found);

    // A copy of the source record's field su (as load made it) whose TF
    // entries give date for what a new recording of the file sets
    // (tf_entry::redate), or null when the field itself has none (a TF in
    // a continuation area is redatedarea's) or the tree has no Rock Ridge.
    // Throws invalid_argument for a date parse_dirtime refuses.
    std::shared_ptr<const sufield> redated(const sufield& su, const char* date) const;
    // The CE entry of the field su itself (past the skip bytes) into *ce,
    // and where it lies in su into *at; false when it has none.
    bool fieldce(const sufield& su, ce_entry* ce, uint32_t* at) const;
    // The source continuation area that ce names, when it lies within one
    // block of the volume and it, or an area its CE entries lead to, holds
    // a TF entry: *out gets its bytes with the stamps redated as redated
    // does, and live fields for the CE, CL and PL locations in it, counted
    // from its first byte. Where the last TF lies in a later area, *out is
    // the areas up to that one joined, without the CE entries between
    // them. False, *out untouched, else. Throws error_io on a failed read,
    // invalid_argument for a date parse_dirtime refuses, error_unsupfmt
    // (ix_susp) when the areas joined would not fit in one block.
    bool redatedarea(const ce_entry& ce, const char* date, contbytes* out);
    // The same for an area of bytes with live fields live that the
    // library made.
    bool redatedcopy(const std::string& bytes, const std::vector<livefield>& live,
                     const char* date, contbytes* out) const;

    // Tells that a directory of the tree loaded ends before source block
    // end (its extent's last block + 1).
    void dirended(uint32_t end);
    // True when the root's first record names a continuation area in a
    // block that a reader walking the image once in block order never
    // reads (libarchive): one that neither follows a directory's extent
    // nor a run of continuation area blocks that does (genisoimage -J puts
    // the root's ER there, after the Joliet tree). Such a reader then
    // waits for that block before it reads any area after it, so those of
    // the directories added after the source's go unread.
    bool rootstray() const;
    // The root's first continuation area as recorded into *out, with live
    // fields for the CE, CL and PL locations in it, counted from its first
    // byte. Requires rootstray(). Throws error_io on a failed read.
    void rootarea(contbytes* out);

private:
    struct walk;
    void area(walk& w, const unsigned char* a, uint32_t n, uint32_t at, ceblock* blk);
    void entry(walk& w, const unsigned char* e, uint32_t len, uint32_t at, ceblock* blk);
    void addlive(walk& w, uint32_t at, const lbfunc& f, ceblock* blk);
    void follow(walk& w);
    ceblock* blockat(uint32_t lb);
    // Appends the entries of the source area ce to *out, with live fields
    // for their CE, CL and PL locations; a CE that leads to a followable
    // area into *next (location 0 when none), and into *out only when
    // keepce. True when the area holds a TF. Throws error_io.
    bool readarea(const ce_entry& ce, bool keepce, contbytes* out, ce_entry* next);
    // The area ce as recorded, its entries where they stand, and the live
    // fields readarea finds in it. Throws error_io.
    void recorded(const ce_entry& ce, std::string* raw, contbytes* found);
    // rootstray() worked out from the blocks loaded.
    bool findstray() const;
    const unsigned char* readblock(uint32_t lb);

    datasrc* src;
    store* st;
    const geometry* geo;
    bool keep;
    bool sp = false, rrip = false, rrentry = false, longpx = false;
    uint8_t skp = 0;
    uint32_t serial = 1;
    uint32_t budget; // continuation areas that may still be read
    ce_entry rootce = ce_entry(); // the root's first area (location 0: none)
    uint32_t rootreach = 0;   // the last directory end at or before it
    mutable int stray = -1;   // rootstray(), once known (-1 not yet)
    std::map<uint32_t, std::unique_ptr<ceblock>> blocks;
    std::vector<unsigned char> cache; // the source block last read
    uint32_t cached = 0xFFFFFFFFu;
};

} // namespace rr
} // namespace dravik

#endif
