// The first block of a boot image mastered with a boot info table (the
// table that isolinux and GRUB's El Torito image carry at bytes 8 to 23:
// the primary descriptor's block, the boot image's own block, its length
// and a checksum of its bytes from 64 on). The loader reads the rest of
// itself from the block recorded there, so that value must follow the
// image when it moves; everything else is the source's.
#ifndef EDITABLEISO_VOLUME_BOOTINFO_H
#define EDITABLEISO_VOLUME_BOOTINFO_H

#include "store/geometry.h"
#include "store/lbseq.h"

#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class store;

class bootinfo : private lbseq {
public:
    // True when the boot image at block load starts with a valid boot info
    // table: value at 8 is the primary descriptor's block, value at 12 is
    // load, and the checksum at 20 matches. Throws error_io on a failed
    // read.
    static bool present(datasrc* src, const geometry* geo, uint32_t load);

    // Reads the boot image's first block and places it over source block
    // load. Throws error_io or what the store throws.
    bootinfo(datasrc* src, store* st, const geometry* geo, uint32_t load);
    // The store holds a pointer to it: never copied.
    bootinfo(const bootinfo&) = delete;
    bootinfo& operator=(const bootinfo&) = delete;

private:
    uint32_t lbcnt() const override;
    // Rewrites the boot image's block at 12 with its current block.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    store* st;
    uint32_t load;
    std::vector<unsigned char> first; // the boot image's first block
};

} // namespace dravik

#endif
