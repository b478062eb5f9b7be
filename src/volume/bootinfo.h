// The first blocks of a boot image that records its own place: the boot
// info table that isolinux and GRUB's El Torito image carry at bytes 8 to
// 23 (the primary descriptor's address, the boot image's own address, both
// in El Torito's units (catboot.h: CD sectors of 2048 bytes, or blocks of
// more), its length and a checksum of its bytes from 64 on), and GRUB's
// boot info
// (xorriso's --grub2-boot-info: at bytes 2548 to 2555 the image's address in
// 512-byte sectors plus 5, a 64-bit little-endian value). The loader reads
// the rest of itself from there, so those values follow the image when it
// moves, and the table's checksum follows them; every other byte is the
// source's.
#ifndef EDITABLEISO_VOLUME_BOOTINFO_H
#define EDITABLEISO_VOLUME_BOOTINFO_H

#include "store/geometry.h"
#include "store/lbseq.h"

#include <boost/function.hpp>

#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class store;

class bootinfo final : private lbseq {
public:
    // Which of the two records a boot image carries.
    struct kind {
        bool table = false; // boot info table at 8 to 23
        bool grub2 = false; // GRUB's boot info at 2548 to 2555
        bool any() const { return table || grub2; }
    };

    // The records that the boot image at block load carries: a table whose
    // value at 8 is the primary descriptor's address, at 12 load's, and whose
    // checksum at 20 matches; GRUB's boot info when the 64 bits at 2548 are
    // load's 512-byte sector + 5 and the image (by its table, or else the
    // volume) reaches byte 2556. Nothing for an image at or past V. Throws
    // error_io on a failed read.
    static kind probe(datasrc* src, const geometry* geo, uint32_t load);

    // A rewriting of blocks [lb, lb + count) of a boot image at buf.
    typedef boost::function<void(uint32_t lb, uint32_t count, unsigned char* buf)> patcher;

    // The records of kind k written into new contents of a boot image:
    // seq (in st), of length bytes, read through content. A table is
    // written where the contents reach past byte 64, GRUB's boot info
    // where they reach byte 2556; an empty function when neither is.
    // Reads content for the checksum now. Throws error_io on a failed
    // read, invalid_argument for a table past 64 MiB.
    static patcher fornew(const store* st, const geometry* geo, kind k, const lbseq* seq,
                          datasrc* content, uint64_t length);

    // The boot image's block in the source and what it carries.
    uint32_t source() const { return load; }
    kind carries() const { return k; }

    // Reads the boot image's first blocks (the one of the table, up to the
    // one of GRUB's boot info) and places them over source block load on.
    // Requires probe's k. Throws error_io or what the store throws.
    bootinfo(datasrc* src, store* st, const geometry* geo, uint32_t load, kind k);
    // The store holds a pointer to it: never copied.
    bootinfo(const bootinfo&) = delete;
    bootinfo& operator=(const bootinfo&) = delete;

private:
    uint32_t lbcnt() const override;
    // Rewrites the records with the image's current block.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    store* st;
    const geometry* geo;
    uint32_t load;
    kind k;
    std::vector<unsigned char> first; // the boot image's first blocks
    std::vector<unsigned char> out;   // the same as served
};

} // namespace dravik

#endif
