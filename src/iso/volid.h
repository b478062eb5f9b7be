// The Volume Identifier field of a volume descriptor (ISO 9660 8.4.6, 32
// bytes at byte 40): d-characters padded with spaces in the primary and
// enhanced descriptors, UCS-2 big-endian (16 characters, padded with
// U+0020) in a Joliet one.
#ifndef EDITABLEISO_ISO_VOLID_H
#define EDITABLEISO_ISO_VOLID_H

namespace dravik {

struct volid {
    enum { vd_volid = 40, size = 32 }; // the field's offset and length
    bool set = false;                  // false: the source's fields are served
    unsigned char primary[size];
    unsigned char joliet[size];
};

// The identifiers for text (NUL-terminated): 1 to 32 d-characters (A-Z,
// 0-9, _), Joliet's its first 16. Throws invalid_argument("bad volume
// identifier") otherwise.
volid parse_volid(const char* text);

} // namespace dravik

#endif
