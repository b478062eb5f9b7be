// One volume descriptor of the set (ISO 9660 8.1): a sector read from the
// source, served with the fields an edit can change written from current
// values. Each descriptor kind is one class behind this interface.
#ifndef EDITABLEISO_VOLUME_VOLDESC_H
#define EDITABLEISO_VOLUME_VOLDESC_H

#include <stdint.h>

namespace dravik {

class voldesc {
public:
    virtual ~voldesc() {}
    voldesc(const voldesc&) = delete;
    voldesc& operator=(const voldesc&) = delete;

    // Writes the descriptor's sector as it reads now, S bytes, at out.
    // Throws what the current values throw.
    virtual void write(unsigned char* out) const = 0;

protected:
    // The S bytes of the descriptor's sector at raw, which the set keeps
    // for as long as the descriptor lives.
    voldesc(const unsigned char* raw, uint32_t S) : sector(raw), secsize(S) {}

    const unsigned char* sector;
    uint32_t secsize;
};

} // namespace dravik

#endif
