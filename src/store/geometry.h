// The image's geometry record, shared by pointer with every structure.
#ifndef EDITABLEISO_STORE_GEOMETRY_H
#define EDITABLEISO_STORE_GEOMETRY_H

#include "runtime/reason.h"

#include <stdint.h>

namespace dravik {

// What the host asked for at creation (the flag bits of create_editableiso's
// block size argument). Both false for a host of the plain interface.
struct options {
    bool extended; // EDITABLEISO_EXTENDED: the objects are the derived
                   // interfaces and the operations by name are open
    bool keeprr;   // the source records' system use areas (Rock Ridge,
                   // SUSP) are kept; set with extended
    bool inspect;  // EDITABLEISO_INSPECT: the objects are the inspection
                   // interfaces; set only with extended
    bool shared;   // EDITABLEISO_SHARED: images share one loaded tree
    bool inspect2; // EDITABLEISO_INSPECT2: the image's extents slots answer;
                   // set only with inspect
};

struct geometry {
    uint16_t secsize;  // S: logical sector size given by the host
    uint16_t lbsize;   // L: logical block size of the primary descriptor
    uint16_t lbpersec; // S / L
    uint32_t volspace; // V: the source's volume space size in blocks
    options opts;      // the mode the host opened the image in
    reason* why = nullptr; // the image's record of its last refusal, or null
    bool sealed = false; // set once the image is sealed: edits are refused
};

} // namespace dravik

#endif
