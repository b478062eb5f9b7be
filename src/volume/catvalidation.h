// The catalog's validation entry (El Torito 2.1): header ID 1, platform ID,
// ID string, checksum, key bytes 0x55 0xAA. Served as read.
#ifndef EDITABLEISO_VOLUME_CATVALIDATION_H
#define EDITABLEISO_VOLUME_CATVALIDATION_H

#include "volume/catentry.h"

namespace dravik {

class catvalidation : public catentry {
public:
    enum {
        ve_header = 0,   // Header ID, 1
        ve_platform = 1, // Platform ID
        ve_key55 = 30,   // key byte 0x55
        ve_keyaa = 31,   // key byte 0xAA
    };

    // True when raw has header ID 1 and both key bytes. The checksum and
    // the ID string are not examined.
    static bool valid(const unsigned char* raw);

    explicit catvalidation(const unsigned char* raw) : catentry(raw) {}
    unsigned char platform() const { return bytes[ve_platform]; }
};

} // namespace dravik

#endif
