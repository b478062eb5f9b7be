// The Joliet supplementary volume descriptor (type 2, version 1, a UCS-2
// escape sequence at byte 88): the fields of the primary descriptor, for the
// Joliet tree. Served with them written from current values once the
// image has loaded that tree (as a terminator before).
#ifndef EDITABLEISO_VOLUME_JOLIETDESC_H
#define EDITABLEISO_VOLUME_JOLIETDESC_H

#include "volume/primarydesc.h"

namespace dravik {

class jolietdesc : public primarydesc {
public:
    enum {
        vd_flags = 7,   // Volume Flags: bit 0 set for unregistered escapes
        vd_escape = 88, // Escape Sequences, 32 bytes
    };

    // True when the descriptor at raw is a Joliet one: type 2, version 1,
    // registered escapes, "%/@", "%/C" or "%/E" (UCS-2 levels 1 to 3).
    static bool isjoliet(const unsigned char* raw);

    // As primarydesc; *kept tells whether the tree is loaded.
    jolietdesc(const unsigned char* raw, uint32_t S, const store* s, const lbfunc& vs,
               const lbfunc& rl, const lbfunc& ps, const voltime* d, const bool* kept)
        : primarydesc(raw, S, s, vs, rl, ps, d), live(kept)
    {
    }

    void write(unsigned char* out) const override;

    // The Volume Space Size the Joliet descriptor raw serves, given its
    // primary's now (primary) and as recorded (recorded): its own as
    // recorded, grown or shrunk as the primary's is. xorriso's leaves out
    // what it appends after the tree, so the two differ.
    static lbfunc ownspace(const unsigned char* raw, const lbfunc& primary, uint32_t recorded);

private:
    const bool* live;
};

} // namespace dravik

#endif
