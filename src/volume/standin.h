// A descriptor whose tree is not maintained, served as a volume descriptor
// set terminator (type 255, "CD001", version 1, zeros), so that a reader
// stops before it rather than follow a tree that an edit left stale.
#ifndef EDITABLEISO_VOLUME_STANDIN_H
#define EDITABLEISO_VOLUME_STANDIN_H

#include "volume/voldesc.h"

namespace dravik {

class standin : public voldesc {
public:
    standin(const unsigned char* raw, uint32_t S) : voldesc(raw, S) {}

    void write(unsigned char* out) const override;
    // Writes a terminator of S bytes at out.
    static void terminate(unsigned char* out, uint32_t S);
};

} // namespace dravik

#endif
