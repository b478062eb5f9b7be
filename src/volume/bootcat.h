// The El Torito boot catalog: one sector holding the validation entry and
// the default entry of exactly one boot image. Served with the default
// entry's Load RBA pointing at wherever the boot image lies now.
#ifndef EDITABLEISO_VOLUME_BOOTCAT_H
#define EDITABLEISO_VOLUME_BOOTCAT_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "volume/bootinfo.h"

#include <optional>
#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class store;

class bootcat : private lbseq {
public:
    // Reads the catalog's sector at block catlb, checks it, places itself
    // (and, for a boot image with a boot info table, that image's first
    // block) in st. Throws error_io, error_badfmt, error_unsupfmt or what
    // the store throws.
    bootcat(datasrc* src, store* st, const geometry* geo, uint32_t catlb);
    // The store holds a pointer to it: never copied.
    bootcat(const bootcat&) = delete;
    bootcat& operator=(const bootcat&) = delete;

private:
    uint32_t lbcnt() const override;
    // Rewrites the Load RBA with its current block, then copies.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    store* st;
    const geometry* geo;
    std::vector<unsigned char> copy; // the catalog's sector
    unsigned char* entry;            // the default entry, at 32
    uint32_t load;                   // Load RBA in the source
    std::optional<bootinfo> info;
};

} // namespace dravik

#endif
