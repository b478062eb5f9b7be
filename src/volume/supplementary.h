// A supplementary volume descriptor (type 2, version 1; Joliet's). Its tree
// is not maintained: the descriptor is served as a volume descriptor set
// terminator, so that readers stop before it and use the primary tree,
// which stays complete. A class of its own so that a maintained Joliet
// tree can take its place.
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
