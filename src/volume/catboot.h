// A boot entry of the catalog: the initial/default entry (El Torito 2.2) or
// a section entry (2.4). Served with its Load RBA pointing at wherever its
// image lies now; the sector count and every other byte are kept until the
// image's contents are replaced.
#ifndef EDITABLEISO_VOLUME_CATBOOT_H
#define EDITABLEISO_VOLUME_CATBOOT_H

#include "volume/catentry.h"

#include <stdint.h>

namespace dravik {

class lbseq;
class store;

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
    // validation entry, for the default entry). Its Load RBA is a source
    // block mapped through st when written.
    catboot(const unsigned char* raw, unsigned char platform, const store* st);

    void write(unsigned char* out) const override;

    unsigned char platform() const { return plat; }
    bool isbootable() const { return bytes[be_indicator] == bootable; }
    uint32_t load() const { return srcload; } // Load RBA in the source
    uint16_t sectors() const;                 // Sector Count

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
    uint32_t srcload;
};

} // namespace dravik

#endif
