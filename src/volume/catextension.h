// A section entry extension (El Torito 2.5): indicator 0x44, a flag for
// further extensions, and selection criteria. Served as read.
#ifndef EDITABLEISO_VOLUME_CATEXTENSION_H
#define EDITABLEISO_VOLUME_CATEXTENSION_H

#include "volume/catentry.h"

namespace dravik {

class catextension : public catentry {
public:
    enum { ext_indicator = 0 }; // Extension Indicator, 0x44
    enum { indicator = 0x44 };

    static bool isextension(const unsigned char* raw) { return raw[ext_indicator] == indicator; }

    explicit catextension(const unsigned char* raw) : catentry(raw) {}
};

} // namespace dravik

#endif
