// A boot entry of the catalog: the initial/default entry (El Torito 2.2) or
// a section entry (2.4). Served with its Load RBA pointing at wherever its
// image lies now; the sector count and every other byte are kept until the
// image's contents are replaced. El Torito counts places in CD sectors of
// 2048 bytes (the Load RBA, and the boot info table's places): with
// logical blocks of 512 or 1024 bytes an address is 2048 / L blocks; with
// blocks of 2048 bytes or more, one block.
#ifndef EDITABLEISO_VOLUME_CATBOOT_H
#define EDITABLEISO_VOLUME_CATBOOT_H

#include "store/geometry.h"
#include "volume/catentry.h"

#include <stdint.h>

namespace dravik {

class lbseq;
class store;

// Blocks of geo's L bytes per unit of El Torito's addresses.
inline uint32_t rbablocks(const geometry* geo)
{
    return geo->lbsize < 2048 ? 2048u / geo->lbsize : 1u;
}

// The El Torito address of block lb, with addresses of per blocks. Throws
// error_internal when lb lies off an address boundary.
uint32_t rbaof(uint32_t lb, uint32_t per);

class catboot : public catentry {
public:
    enum {
        be_indicator = 0, // Boot Indicator, 0x88 bootable, 0x00 not
        be_media = 1,     // Boot Media Type
        be_count = 6,     // Sector Count, LE 16 (virtual sectors of 512)
        be_loadrba = 8,   // Load RBA, LE 32
    };
    enum { bootable = 0x88, notbootable = 0x00 };

    // True when raw's boot indicator is 0x88 or 0x00.
    static bool isentry(const unsigned char* raw);

    // The entry at raw for the platform of its section (or of the
    // validation entry, for the default entry), with addresses of per
    // blocks (rbablocks). Requires that its Load RBA times per fits in 32
    // bits. Its Load RBA names a source block mapped through st when
    // written.
    catboot(const unsigned char* raw, unsigned char platform, const store* st, uint32_t per);

    // Throws error_internal when the image lies off an address boundary
    // (rbaof).
    void write(unsigned char* out) const override;

    unsigned char platform() const { return plat; }
    bool isbootable() const { return bytes[be_indicator] == bootable; }
    uint32_t load() const { return srcload; } // the source block the Load RBA names
    uint16_t sectors() const;                 // Sector Count
    unsigned char media() const { return bytes[be_media] & 0x0F; } // emulation

    // The image's contents are now seq, in the store, of length bytes,
    // count sectors of which are loaded.
    void follow(const lbseq* seq, uint64_t length, uint16_t count);
    // The image's first block now.
    uint32_t lbnow() const;
    // The length in bytes of the contents it was given by follow; 0 while
    // they are the source's.
    uint64_t length() const { return now ? len : 0; }
    // The contents it was given by follow, else null.
    const lbseq* contents() const { return now; }

private:
    const store* st;
    const lbseq* now; // the image's contents once replaced, else null
    uint64_t len;     // their length
    unsigned char plat;
    uint32_t per;
    uint32_t srcload;
};

} // namespace dravik

#endif
