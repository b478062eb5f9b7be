// The El Torito boot catalog: one sector holding the validation entry, the
// default entry and any number of sections (a header and its boot entries,
// each followed by its extension entries). Served entry by entry, each
// boot entry's Load RBA pointing at wherever its image lies now.
#ifndef EDITABLEISO_VOLUME_BOOTCAT_H
#define EDITABLEISO_VOLUME_BOOTCAT_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "volume/bootinfo.h"
#include "volume/catboot.h"
#include "volume/catentry.h"

#include <boost/function.hpp>
#include <boost/ptr_container/ptr_vector.hpp>
#include <stdint.h>
#include <utility>
#include <vector>

namespace dravik {

class datasrc;
class store;

class bootcat : private lbseq {
public:
    // Reads the catalog's sector at block catlb, checks it, places itself
    // (and, for each boot image with a boot info table or GRUB's boot
    // info, that image's first blocks) in st. Throws error_io,
    // error_badfmt, error_unsupfmt or what the store throws.
    bootcat(datasrc* src, store* st, const geometry* geo, uint32_t catlb);
    // The catalog of a volume without a boot record: no entries, nothing
    // placed, nothing served. Never throws but bad_alloc.
    bootcat(store* st, const geometry* geo);
    // The store holds a pointer to it: never copied.
    bootcat(const bootcat&) = delete;
    bootcat& operator=(const bootcat&) = delete;

    // The boot entries, the default entry first, in catalog order.
    size_t bootentries() const { return boots.size(); }
    const catboot& bootentry(size_t i) const { return *boots[i]; }

    // What the catalog names once a boot image's contents are replaced.
    struct replacement {
        uint32_t srclb;            // the image's block in the source
        const lbseq* seq;          // its new contents
        uint64_t length, oldlength; // their length and the one before
        bootinfo::patcher patch;   // the records it carries of its place
    };

    // True when a boot entry names the image at source block srclb.
    bool names(uint32_t srclb) const;
    // True when the image at source block srclb carries a boot info table
    // or GRUB's boot info that the catalog keeps.
    bool carriesinfo(uint32_t srclb) const;
    // The replacement of the contents of the image at srclb, oldlength
    // bytes now, by seq (in the store, of length bytes, read through
    // content): the caller sets patch on the new contents, which then
    // carry the boot info table and GRUB's boot info the source's image
    // carried, for their own place. Changes nothing. Throws what
    // bootinfo::fornew throws.
    replacement prepare(uint32_t srclb, const lbseq* seq, datasrc* content, uint64_t length,
                        uint64_t oldlength) const;
    // From now on every entry of the image names r.seq; a Sector Count
    // that loaded the whole old contents loads the whole new ones (at most
    // 0xFFFF sectors). Never throws.
    void commit(const replacement& r) noexcept;
    // What commits change, for images that share one loaded tree (see
    // image/family.h): each boot entry's contents (null for the source's)
    // and length, and Sector Count, in entry order.
    struct follows {
        const lbseq* seq;
        uint64_t length;
        uint16_t count;
    };
    typedef std::vector<follows> followed;
    // The entries' as they are now. Throws bad_alloc.
    followed following() const;
    // Exchanges them with f, which following() made or a swap filled.
    void swapfollowing(followed& f) noexcept;

private:
    uint32_t lbcnt() const override;
    // Writes every entry as it reads now, then copies.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    void parse(uint64_t srcblocks);
    size_t parsesection(size_t at, unsigned char platform, uint16_t n, uint64_t srcblocks);
    // Takes the boot entry at r, of platform's section, whose image must
    // start before block limit. Throws error_badfmt.
    void addboot(const unsigned char* r, unsigned char platform, uint64_t limit);

    store* st;
    const geometry* geo;
    std::vector<unsigned char> copy; // the catalog's sector, its entries as last served
    size_t used;                     // bytes holding entries
    boost::ptr_vector<catentry> entries;
    std::vector<catboot*> boots;
    boost::ptr_vector<bootinfo> infos;
};

} // namespace dravik

#endif
