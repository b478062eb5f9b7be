// One volume descriptor of the set (ISO 9660 8.1): a sector read from the
// source, served with the fields an edit can change written from current
// values. Each descriptor kind is one class behind this interface.
#ifndef EDITABLEISO_VOLUME_VOLDESC_H
#define EDITABLEISO_VOLUME_VOLDESC_H

#include <stdint.h>
#include <vector>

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
    // Copies the S bytes of the descriptor's sector at raw.
    voldesc(const unsigned char* raw, uint32_t S) : sector(raw, raw + S) {}

    std::vector<unsigned char> sector;
};

} // namespace dravik

#endif
