// The El Torito boot record (type 0, "EL TORITO SPECIFICATION"): served
// with the boot catalog's sector as it lies now.
#ifndef EDITABLEISO_VOLUME_BOOTRECORD_H
#define EDITABLEISO_VOLUME_BOOTRECORD_H

#include "store/geometry.h"
#include "volume/voldesc.h"

namespace dravik {

class store;

class bootrecord : public voldesc {
public:
    enum {
        br_sysid = 7,    // Boot System Identifier, 32 bytes
        br_catalog = 71, // absolute sector of the boot catalog, LE 32
    };

    // True when raw carries the El Torito boot system identifier, padded
    // with zeros.
    static bool iseltorito(const unsigned char* raw);

    // The record at raw (S bytes); catlb is the catalog's source block.
    bootrecord(const unsigned char* raw, const store* st, const geometry* geo, uint32_t catlb);

    // Throws error_internal when the catalog lies off a sector boundary.
    void write(unsigned char* out) const override;

private:
    const store* st;
    const geometry* geo;
    uint32_t catlb;
};

} // namespace dravik

#endif
