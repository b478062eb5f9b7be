// A supplementary volume descriptor (type 2, version 1; Joliet's). Its tree
// is not maintained: the descriptor is served as a volume descriptor set
// terminator, so that readers stop before it and use the primary tree,
// which stays complete. A class of its own so that a maintained Joliet
// tree can take its place.
#ifndef EDITABLEISO_VOLUME_SUPPLEMENTARY_H
#define EDITABLEISO_VOLUME_SUPPLEMENTARY_H

#include "volume/voldesc.h"

namespace dravik {

class supplementary : public voldesc {
public:
    supplementary(const unsigned char* raw, uint32_t S) : voldesc(raw, S) {}

    // Writes a terminator: type 255, "CD001", version 1, zeros.
    void write(unsigned char* out) const override;
};

} // namespace dravik

#endif
