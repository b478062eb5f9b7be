// The volume descriptor set terminator (type 255): served as read. Part of
// the set's sequence, so that no other structure is laid over it.
#ifndef EDITABLEISO_VOLUME_TERMINATOR_H
#define EDITABLEISO_VOLUME_TERMINATOR_H

#include "volume/voldesc.h"

#include <string.h>

namespace dravik {

class terminator : public voldesc {
public:
    terminator(const unsigned char* raw, uint32_t S) : voldesc(raw, S) {}

    void write(unsigned char* out) const override { memcpy(out, sector, secsize); }
};

} // namespace dravik

#endif
