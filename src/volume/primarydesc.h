// The primary volume descriptor (type 1) and the enhanced volume descriptor
// (type 2, version 2), which carry the same fields: volume space size, root
// directory record, path table locations and size, modification date.
#ifndef EDITABLEISO_VOLUME_PRIMARYDESC_H
#define EDITABLEISO_VOLUME_PRIMARYDESC_H

#include "store/lbfunc.h"
#include "iso/datetime.h"
#include "iso/volid.h"
#include "volume/voldesc.h"

namespace dravik {

class store;

class primarydesc : public voldesc {
public:
    // Field offsets of the descriptor (ISO 9660 8.4).
    enum {
        vd_type = 0,       // Volume Descriptor Type
        vd_id = 1,         // Standard Identifier "CD001"
        vd_version = 6,    // Volume Descriptor Version
        vd_volspace = 80,  // Volume Space Size, both-endian 32
        vd_setsize = 120,  // Volume Set Size, both-endian 16
        vd_lbsize = 128,   // Logical Block Size, both-endian 16
        vd_ptsize = 132,   // Path Table Size, both-endian 32
        vd_lpath = 140,    // Location of Type L Path Table, LE
        vd_lpathopt = 144, // Location of Optional Type L Path Table
        vd_mpath = 148,    // Location of Type M Path Table, BE
        vd_mpathopt = 152, // Location of Optional Type M Path Table
        vd_root = 156,     // Directory Record for Root Directory
        vd_rootlb = 158,   //   its Location of Extent
        vd_rootlen = 166,  //   its Data Length
        vd_moddate = 830,  // Volume Modification Date and Time
    };

    // The descriptor at raw (S bytes, already checked by the set). Its
    // locations are source blocks mapped through st; the volume space is
    // volspace(), the root's length rootlen(), the tables' size ptsize(),
    // the date *date, each taken when the descriptor is written. The
    // locations of a tree whose blocks count from block origin (a
    // partition's) are source blocks less origin, and are written so.
    primarydesc(const unsigned char* raw, uint32_t S, const store* st, const lbfunc& volspace,
                const lbfunc& rootlen, const lbfunc& ptsize, const voltime* date,
                uint32_t origin = 0);

    // The volume identifier: once id->set, its primary form is written (its
    // Joliet form when ucs2) over the source's. Never called: the source's.
    void name(const volid* id, bool ucs2) { ident = id, joliet = ucs2; }

    void write(unsigned char* out) const override;

private:
    const store* st;
    lbfunc volspace, rootlen, ptsize;
    const voltime* date;
    uint32_t rootlb, lpath, mpath, origin;
    const volid* ident = nullptr;
    bool joliet = false;
    // Where source block b + origin lies now, less origin.
    uint32_t at(uint32_t b) const;
};

} // namespace dravik

#endif
