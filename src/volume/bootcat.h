// The El Torito boot catalog: one sector holding the validation entry and
// the default entry of exactly one boot image. Served with the default
// entry's Load RBA pointing at wherever the boot image lies now.
#ifndef EDITABLEISO_VOLUME_BOOTCAT_H
#define EDITABLEISO_VOLUME_BOOTCAT_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "volume/bootinfo.h"

#include <boost/function.hpp>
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

    // What the catalog names once a boot image's contents are replaced.
    struct replacement {
        const lbseq* seq;                            // the new contents
        uint16_t count;                              // Sector Count then
        boost::function<void(unsigned char*)> patch; // boot info table
    };

    // True when the catalog names the boot image at source block srclb.
    bool names(uint32_t srclb) const;
    // The replacement of the image at srclb by seq (in st, of length bytes,
    // read through content); the old contents were oldlength bytes. A
    // Sector Count that loaded the whole old image follows the new one;
    // a boot info table of the source is written into the new contents
    // (the caller sets patch on them). Changes nothing. Throws what
    // bootinfo::fortable throws.
    replacement prepare(uint32_t srclb, const lbseq* seq, datasrc* content, uint64_t length,
                        uint64_t oldlength) const;
    // From now on the catalog names r.seq. Never throws.
    void commit(const replacement& r) noexcept;

private:
    uint32_t lbcnt() const override;
    // Rewrites the Load RBA with its current block, then copies.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    store* st;
    const geometry* geo;
    std::vector<unsigned char> copy; // the catalog's sector
    unsigned char* entry;            // the default entry, at 32
    uint32_t load;                   // Load RBA in the source
    const lbseq* replaced;           // the boot image's new contents, or null
    std::optional<bootinfo> info;
};

} // namespace dravik

#endif
