// Where a 512-byte sector of the source lies in the edited image: the
// unit of the partition tables of the system area. A sector of a source
// block lies in that block's place now; the source's end (and anything
// after it) lies at the edited image's end.
#ifndef EDITABLEISO_SYSAREA_SECTORMAP_H
#define EDITABLEISO_SYSAREA_SECTORMAP_H

#include "store/geometry.h"

#include <stdint.h>

namespace dravik {

class store;

class sectormap {
public:
    // Over st, for a source of srcblocks blocks of geo's L bytes.
    sectormap(const store* st, const geometry* geo, uint32_t srcblocks);

    // 512-byte sectors per block.
    uint32_t per() const { return perblock; }
    // Sectors of the source.
    uint64_t srctotal() const { return uint64_t(srcblocks) * perblock; }
    // Sectors of the edited image now.
    uint64_t total() const;
    // The sector where source sector s lies now; s at or past srctotal()
    // keeps its distance from the end.
    uint64_t now(uint64_t s) const;
    // The last sector, now, of a run of the source that ends with sector
    // last: the sector before where the one after it lies now, so that a
    // run ending at the source's end ends at the image's end.
    uint64_t lastnow(uint64_t last) const { return now(last + 1) - 1; }
    // True when source sector s lies in a structure the edit rewrites,
    // past its first block: its place now is nowhere.
    bool rewritten(uint64_t s) const;

private:
    const store* st;
    uint32_t srcblocks;
    uint32_t perblock;
};

} // namespace dravik

#endif
