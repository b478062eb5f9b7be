// A supplementary volume descriptor (type 2, version 1) other than the
// Joliet one the image keeps (see jolietdesc.h): its tree is not
// maintained, so the descriptor is served as a volume descriptor set
// terminator, and readers stop before it and use a tree that stays complete.
#ifndef EDITABLEISO_VOLUME_SUPPLEMENTARY_H
#define EDITABLEISO_VOLUME_SUPPLEMENTARY_H

#include "volume/standin.h"

namespace dravik {

class supplementary : public standin {
public:
    supplementary(const unsigned char* raw, uint32_t S) : standin(raw, S) {}
};

} // namespace dravik

#endif
