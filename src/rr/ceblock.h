// A block of the source that holds continuation areas: laid over itself in
// the store, it is served as the source block with the live fields of the
// entries in its areas (CE, CL and PL locations, directory link counts)
// written afresh on every read.
#ifndef EDITABLEISO_RR_CEBLOCK_H
#define EDITABLEISO_RR_CEBLOCK_H

#include "iso/sufield.h"
#include "store/geometry.h"
#include "store/lbseq.h"

#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;

namespace rr {

class ceblock final : public lbseq {
public:
    // Source block srclb of src, not yet placed.
    ceblock(datasrc* src, const geometry* geo, uint32_t srclb);
    ceblock(const ceblock&) = delete;
    ceblock& operator=(const ceblock&) = delete;

    // Adds a live field at byte at of the block, unless one is there.
    // Requires at + 8 <= L.
    void addlive(const livefield& f);

    uint32_t lbcnt() const override { return 1; }
    // Reads the source block, then writes the live fields. Throws error_io
    // on a failed read.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

private:
    datasrc* src;
    const geometry* geo;
    uint32_t srclb;
    std::vector<livefield> live;
};

} // namespace rr
} // namespace dravik

#endif
