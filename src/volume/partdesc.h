// A descriptor of the partition's set (partset.h), primary or Joliet: the
// fields of primarydesc for the partition tree, whose blocks count from
// block 16. Served so while the partition tree is kept (and, for the
// Joliet one, the image's Joliet tree too), else as a terminator.
#ifndef EDITABLEISO_VOLUME_PARTDESC_H
#define EDITABLEISO_VOLUME_PARTDESC_H

#include "volume/primarydesc.h"

namespace dravik {

class partdesc : public primarydesc {
public:
    // As primarydesc with its origin; *kept and, when not null, *alsokept
    // tell whether the tree is kept now.
    partdesc(const unsigned char* raw, uint32_t S, const store* s, const lbfunc& vs,
             const lbfunc& rl, const lbfunc& ps, const voltime* d, uint32_t o,
             const bool* kept, const bool* alsokept)
        : primarydesc(raw, S, s, vs, rl, ps, d, o), live(kept), alsolive(alsokept)
    {
    }

    void write(unsigned char* out) const override;

private:
    const bool* live;
    const bool* alsolive;
};

} // namespace dravik

#endif
