// A directory of the partition tree (partset.h): its twin's blocks, as the
// twin serves them now, with every address shifted to the partition's. The
// blocks past the twin's records (its Data Length) are the continuation
// areas of added records, which begin at their block's first byte. The
// copy's length follows its twin's (store::follow).
#ifndef EDITABLEISO_VOLUME_DIRCOPY_H
#define EDITABLEISO_VOLUME_DIRCOPY_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "volume/addrshift.h"

#include <stdint.h>
#include <vector>

namespace dravik {

class dircopy final : public lbseq {
public:
    // The copy of twin, which serves a directory, its System Use fields'
    // entries skip bytes in; f shifts each address. Not yet laid.
    dircopy(lbseq* twin, const geometry* geo, uint8_t skip, const lbmap& f);
    dircopy(const dircopy&) = delete;
    dircopy& operator=(const dircopy&) = delete;

    uint32_t lbcnt() const override { return twin->lbcnt(); }
    // Throws what the twin and f throw.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    lbseq* of() const { return twin; }

private:
    lbseq* twin;
    const geometry* geo;
    uint8_t skip;
    lbmap shift;
};

// A block of continuation areas of the partition tree: its twin's block as
// served now, with the addresses of the entries in the areas at (offset,
// length) pairs shifted.
class cecopy final : public lbseq {
public:
    struct area {
        uint32_t offset, length;
    };

    cecopy(lbseq* t, const std::vector<area>& a, const lbmap& f) : twin(t), areas(a), shift(f)
    {
    }
    cecopy(const cecopy&) = delete;
    cecopy& operator=(const cecopy&) = delete;

    uint32_t lbcnt() const override { return 1; }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    lbseq* of() const { return twin; }

    // Shifts the addresses of the areas in the block at b.
    static void shiftareas(unsigned char* b, const std::vector<area>& areas, const lbmap& f);

private:
    lbseq* twin;
    std::vector<area> areas;
    lbmap shift;
};

} // namespace dravik

#endif
