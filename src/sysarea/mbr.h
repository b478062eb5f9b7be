// The master boot record of a hybrid image (bytes 0 to 511): the boot
// code's pointer to an El Torito boot image at byte 432 (isolinux's
// isohdpfx: 32 bits, the image's 512-byte sector; GRUB's boot_hybrid.img
// and grub2-mbr: 64 bits, that sector + 4), which follows the image it
// names, and four partition entries, each following what it covers
// (cover.h): the protective 0xEE entry of a GPT reaches the image's end; an
// entry starting at an El Torito image starts where the image lies now,
// its size kept until the image's contents are replaced, then the new
// contents' size in sectors (as xorriso sizes the 0xEF entry); an entry
// over a run of the source (the whole volume, data after it, a run to the
// end) has both ends follow; one inside the system area (the one-sector
// stand-in of --mbr-force-bootable) stays.
#ifndef EDITABLEISO_SYSAREA_MBR_H
#define EDITABLEISO_SYSAREA_MBR_H

#include "sysarea/bootimages.h"
#include "sysarea/cover.h"
#include "sysarea/ptable.h"
#include "sysarea/sectormap.h"

#include <stdint.h>
#include <string>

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
    // nothing that follows a place; unknown when an entry's status is not
    // 0x00 or 0x80 or it covers nothing the library can place, *why then
    // saying which entry and why.
    static found recognise(const unsigned char* sa, const sectormap* m, const cover* c,
                           const bootimages* images, std::string* why);

    // Requires recognise(...) == known with the same arguments; m, c and
    // images outlive this.
    mbr(const unsigned char* sa, const sectormap* m, const cover* c, const bootimages* images);

    void write(unsigned char* sa) const override;

private:
    enum pointer { nopointer, isohdpfx, grub2 };
    enum rule { keep, protective, image, follow, unknownrule };

    // The pointer's kind, and in *boot the source sector of the image it
    // names.
    static pointer pointerof(const unsigned char* sa, const bootimages* images, uint64_t* boot);
    static rule ruleof(const unsigned char* e, const sectormap* m, const cover* c);
    void writeentry(unsigned char* e, rule r) const;

    const sectormap* m;
    const cover* c;
    const bootimages* images;
    uint64_t boot;
    pointer ptr;
    rule rules[4];
};

} // namespace dravik

#endif
