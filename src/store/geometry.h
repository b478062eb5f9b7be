// The image's geometry record, shared by pointer with every structure.
#ifndef EDITABLEISO_STORE_GEOMETRY_H
#define EDITABLEISO_STORE_GEOMETRY_H

#include <stdint.h>

namespace dravik {

struct geometry {
    uint16_t secsize;  // S: logical sector size given by the host
    uint16_t lbsize;   // L: logical block size of the primary descriptor
    uint16_t lbpersec; // S / L
    uint32_t volspace; // V: the source's volume space size in blocks
};

} // namespace dravik

#endif
