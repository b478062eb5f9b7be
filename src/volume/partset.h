// The second volume descriptor set that xorriso's -partition_offset 16
// writes at block 32, for the first partition of a hybrid image: a primary
// descriptor (and any supplementary ones) whose tree counts its blocks from
// block 16. That tree is not maintained: each of its descriptors is served
// as a terminator, so that a reader of the partition finds no tree rather
// than a stale one, and reads the image's own tree from block 16 instead.
// Its volume space marks where the ISO 9660 data ends and data appended
// after it begins.
#ifndef EDITABLEISO_VOLUME_PARTSET_H
#define EDITABLEISO_VOLUME_PARTSET_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "volume/voldesc.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class store;

class partset : private lbseq {
public:
    // Looks for the set at block 32 of src (S and L of 2048 only): a
    // primary descriptor of the same block size whose volume space, counted
    // from block 16, and root lie within the volume, then supplementary
    // descriptors and the terminator. Places the descriptors before the
    // terminator in st when it finds the set and their blocks are free.
    // Throws error_io or what the store throws.
    partset(datasrc* src, store* st, const geometry* geo);
    partset(const partset&) = delete;
    partset& operator=(const partset&) = delete;

    // The block after the partition's ISO 9660 data (16 + its volume
    // space), or 0 without the set.
    uint32_t isoend() const { return end; }

private:
    uint32_t lbcnt() const override { return uint32_t(descs.size()); }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    bool recognise(datasrc* src);

    const geometry* geo;
    uint32_t end;
    std::vector<unsigned char> copies; // the descriptors' sectors, which descs point into
    boost::ptr_vector<voldesc> descs;
};

} // namespace dravik

#endif
