// A section header of the catalog (El Torito 2.3): header indicator 0x90
// (more headers follow) or 0x91 (final header), platform ID, number of
// section entries that follow, ID string. Served as read.
#ifndef EDITABLEISO_VOLUME_CATSECTION_H
#define EDITABLEISO_VOLUME_CATSECTION_H

#include "volume/catentry.h"

#include <stdint.h>

namespace dravik {

class catsection : public catentry {
public:
    enum {
        sh_indicator = 0, // Header Indicator, 0x90 or 0x91
        sh_platform = 1,  // Platform ID
        sh_entries = 2,   // Number of section entries following, LE 16
    };
    enum { more = 0x90, final = 0x91 };

    static bool isheader(const unsigned char* raw) { return raw[0] == more || raw[0] == final; }

    explicit catsection(const unsigned char* raw) : catentry(raw) {}
    bool last() const { return bytes[sh_indicator] == final; }
    unsigned char platform() const { return bytes[sh_platform]; }
    uint16_t entries() const;
};

} // namespace dravik

#endif
