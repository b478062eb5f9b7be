// The master boot record of an isohybrid image (bytes 0 to 511): the boot
// code's pointer to the El Torito boot image at byte 432 (isolinux's
// isohdpfx: 32 bits, the image's 512-byte sector; GRUB's boot_hybrid.img:
// 64 bits, that sector + 4), and four partition entries, each kept valid by
// the rule that its source values show: the protective 0xEE entry of a GPT
// and an entry reaching the source's end reach the image's end; an entry
// starting at an El Torito image starts where the image lies now, its size
// kept until the image's contents are replaced, then the new contents'
// size in sectors (as xorriso sizes the 0xEF entry), and the pointer at 432
// follows the default image the same way; an entry after the volume moves
// with the data after the volume; the one-sector stand-in that
// --mbr-force-bootable adds is kept.
#ifndef EDITABLEISO_SYSAREA_MBR_H
#define EDITABLEISO_SYSAREA_MBR_H

#include "sysarea/bootimages.h"
#include "sysarea/ptable.h"
#include "sysarea/sectormap.h"

#include <stdint.h>

namespace dravik {

class mbr : public ptable {
public:
    enum {
        mb_pointer = 432, // the boot code's pointer to the boot image
        mb_entries = 446, // four partition entries of 16 bytes
        mb_signature = 510, // 0x55 0xAA
    };
    enum {
        pe_status = 0,   // 0x80 bootable
        pe_chsfirst = 1, // CHS of the first sector, 3 bytes
        pe_type = 4,     // partition type
        pe_chslast = 5,  // CHS of the last sector, 3 bytes
        pe_first = 8,    // LBA of the first sector, LE 32
        pe_count = 12,   // number of sectors, LE 32
    };

    // What sa's first 512 bytes hold: absent without the signature or with
    // nothing that follows a place; unknown when an entry follows no rule.
    // The default boot image is the first of images, volend the volume's
    // end sector.
    static found recognise(const unsigned char* sa, const sectormap* m,
                           const bootimages* images, uint64_t volend);

    // Requires recognise(...) == known with the same arguments.
    mbr(const unsigned char* sa, const sectormap* m, const bootimages* images,
        uint64_t volend);

    void write(unsigned char* sa) const override;

private:
    enum pointer { nopointer, isohdpfx, grub2 };
    enum rule { keep, protective, toend, image, moved, unknownrule };

    static pointer pointerof(const unsigned char* sa, uint64_t boot);
    static rule ruleof(const unsigned char* e, const sectormap* m, const bootimages* images,
                       uint64_t volend);
    void writeentry(unsigned char* e, rule r) const;

    const sectormap* m;
    const bootimages* images;
    uint64_t boot;
    pointer ptr;
    rule rules[4];
};

} // namespace dravik

#endif
