// One 32-byte entry of the El Torito boot catalog. Each entry kind
// (validation entry, boot entry, section header, extension entry) is one
// class behind this interface; the catalog serves its entries in order.
#ifndef EDITABLEISO_VOLUME_CATENTRY_H
#define EDITABLEISO_VOLUME_CATENTRY_H

#include <string.h>

namespace dravik {

class catentry {
public:
    enum { size = 32 };

    virtual ~catentry() {}
    catentry(const catentry&) = delete;
    catentry& operator=(const catentry&) = delete;

    // Writes the entry's 32 bytes as they read now at out.
    virtual void write(unsigned char* out) const { memcpy(out, bytes, size); }

protected:
    explicit catentry(const unsigned char* r) { memcpy(bytes, r, size); }

    unsigned char bytes[size];
};

} // namespace dravik

#endif
