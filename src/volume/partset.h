// The second volume descriptor set that xorriso's -partition_offset 16
// writes at block 32, for the first partition of a hybrid image: a primary
// descriptor (and a Joliet one, usually) whose tree counts its blocks from
// block 16. That tree is a copy of the image's own: its directories, path
// tables and continuation areas are separate blocks that differ from the
// image tree's only in their addresses (each counted from block 16, each
// directory's the copy's), and its files are the image tree's extents.
//
// When the source's partition tree is such a copy, block for block, the
// set keeps it: each directory, path table and continuation block of the
// partition tree is served as its twin of the image tree serves it now,
// with every address shifted (dircopy.h, pathts::shadow); a directory the
// host adds gets its copy, appended, or the addition is refused. Otherwise (a layout not recognised),
// each descriptor of the set is served as a terminator, so that a reader of
// the partition finds no tree rather than a stale one. The set's volume
// space marks where the ISO 9660 data ends and data appended after it
// begins.
#ifndef EDITABLEISO_VOLUME_PARTSET_H
#define EDITABLEISO_VOLUME_PARTSET_H

#include "store/geometry.h"
#include "store/lbfunc.h"
#include "store/lbseq.h"
#include "volume/dircopy.h"
#include "volume/voldesc.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <map>
#include <stdint.h>
#include <utility>
#include <vector>

namespace dravik {

class datasrc;
class pathts;
class store;
class vds;

class partset : private lbseq {
public:
    // The image's trees, which the partition's copy.
    struct trees {
        const vds* vd;
        pathts* pt;  // the primary tree's path tables
        pathts* jpt; // the Joliet tree's, or null when it is not loaded
        lbfunc rootlen, ptsize, jrootlen, jptsize; // as vds takes them
    };

    // Looks for the set at block 32 of src (S and L of 2048 only): a
    // primary descriptor of the same block size whose volume space, counted
    // from block 16, and root lie within the volume, then supplementary
    // descriptors and the terminator. Places the descriptors before the
    // terminator in st when it finds the set and their blocks are free, and
    // the copies of the partition tree when it is one of t's trees. Throws
    // error_io or what the store throws.
    partset(datasrc* src, store* st, const geometry* geo, const trees& t);
    partset(const partset&) = delete;
    partset& operator=(const partset&) = delete;

    // The block after the partition's ISO 9660 data (16 + its volume
    // space), or 0 without the set.
    uint32_t isoend() const { return end; }
    // True while the partition tree is served.
    bool kept() const { return live; }
    // The image tree is making the directory dir, appended last: its copy
    // is appended after it. Throws what the store throws (invalid_argument
    // when there is no room for the copy), bad_alloc, with nothing changed;
    // the addition is then refused whole.
    void made(lbseq* dir);
    // Takes back the copy that made appended for dir, which must be the
    // last one made and the last sequence appended, for an addition that
    // failed after it. Takes no memory.
    void unmade(lbseq* dir) noexcept;
    // The partition tree's address of what block lb of the image tree
    // holds now: the copy's block for a directory or continuation block
    // that has one, else lb - 16.
    uint32_t shift(uint32_t lb) const;
    // What made changes, for images that share one loaded tree (see
    // image/family.h): whether the partition tree is served, the index of
    // copies, and the copies of the directories made.
    struct edits {
        bool live;
        std::vector<std::pair<const lbseq*, const lbseq*> > index;
        boost::ptr_vector<dircopy> made;
    };
    // A copy of the edits as loaded. Throws error_internal when a directory
    // was made, bad_alloc.
    void copyedits(edits& e) const;
    // Exchanges the edits with e, which copyedits made or a swap filled.
    void swapedits(edits& e) noexcept;

private:
    // A directory of the image tree at source block main, its copy at
    // source block part; blocks of each.
    struct dirpair {
        uint32_t main, part, blocks;
    };
    struct matching;

    uint32_t lbcnt() const override { return uint32_t(descs.size()); }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    bool recognise(datasrc* src);
    // True when the partition's descriptor at index k of the set holds a
    // copy of the tree whose root record is root and whose tables are at
    // mainl, mainm, of bytes; adds what it pairs to m.
    bool matchtree(datasrc* src, matching& m, const unsigned char* root, uint32_t mainl,
                   uint32_t mainm, uint32_t bytes, uint32_t k) const;
    // LEN_SKP of the SP entry of the root whose record is root, else 0.
    uint8_t readskip(datasrc* src, const unsigned char* root) const;
    bool matchdir(datasrc* src, matching& m, dirpair& d) const;
    bool matchareas(datasrc* src, matching& m) const;
    // Lays the copies of what m paired; false, and nothing laid, when an
    // image tree's part is not where a copy can follow it.
    bool build(const matching& m, const trees& t);
    void makedescs(const trees& t, bool copies);

    store* st;
    const geometry* geo;
    uint32_t end;
    bool live;       // the partition tree is served
    uint8_t skip;    // LEN_SKP of the image tree's SP entry
    bool joliet;     // the set's second descriptor is the Joliet one kept
    std::vector<unsigned char> copies; // the descriptors' sectors, which descs point into
    boost::ptr_vector<voldesc> descs;
    lbmap shifter;   // shift(), as the copies call it
    // Each copied sequence of the image tree and its copy, by the first.
    std::vector<std::pair<const lbseq*, const lbseq*> > index;
    boost::ptr_vector<dircopy> dircopies;
    boost::ptr_vector<dircopy> madecopies; // of the directories made
    boost::ptr_vector<cecopy> cecopies;
};

} // namespace dravik

#endif
