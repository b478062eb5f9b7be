// ECMA-167 4/14.9 file entry and 4/14.17 extended file entry: an ICB's
// descriptor, with the ICB tag (4/14.6) in front, then attributes, lengths
// and dates, the extended attributes (L_EA bytes) and the allocation
// descriptors (L_AD bytes) or, with allocation type 3, the data itself.
// The two kinds differ in where their fields lie: each is a class behind
// entryform.
#ifndef EDITABLEISO_UDF_FENTRY_H
#define EDITABLEISO_UDF_FENTRY_H

#include "udf/le.h"

#include <stdint.h>

namespace dravik {
namespace udf {

// 4/14.6 ICB tag, at 16 in either entry: Uint32 prior recorded number of
// direct entries (0), Uint16 strategy type (4), strategy parameter (6),
// Uint16 maximum number of entries (8), Uint8 file type (11), parent ICB
// location (12, lb_addr), Uint16 flags (18).
namespace icbtag {
const unsigned at = 16;
const unsigned strategy = at + 4, maxentries = at + 8, filetype = at + 11, parent = at + 12,
               flags = at + 18;
const byte type_dir = 4, type_file = 5;
} // namespace icbtag

class entryform {
public:
    virtual uint16_t ident() const = 0;
    virtual unsigned infolen() const = 0;  // Uint64 information length
    virtual unsigned lbrec() const = 0;    // Uint64 logical blocks recorded
    virtual unsigned modified() const = 0; // timestamp of the last modification
    virtual unsigned uniqueid() const = 0; // Uint64 unique ID
    virtual unsigned lea() const = 0;      // Uint32 length of extended attributes
    virtual unsigned lad() const = 0;      // Uint32 length of allocation descriptors
    virtual unsigned fixed() const = 0;    // where the extended attributes begin
    virtual unsigned times() const = 0;    // the first of the entry's timestamps
    virtual unsigned ntimes() const = 0;   // how many follow one another there
    virtual unsigned checkpoint() const = 0; // Uint32 checkpoint
    virtual unsigned implident() const = 0;  // implementation identifier (regid)

protected:
    constexpr entryform() {}
    ~entryform() = default;
};

// Returns the form of the entry with tag identifier id (tag::fe or
// tag::efe); null for any other.
const entryform* entryformof(uint16_t id);

// 4/14.9: uid (36), gid (40), permissions (44), Uint16 file link count
// (48), ..., information length (56), logical blocks recorded (64), access
// (72), modification (84) and attribute (96) times, checkpoint (108),
// extended attribute ICB (112), implementation identifier (128), unique ID
// (160), L_EA (168), L_AD (172), extended attributes (176).
class fileentry : public entryform {
public:
    static constexpr unsigned uid = 36, gid = 40, permissions = 44, links = 48;
    constexpr fileentry() {}
    uint16_t ident() const override;
    unsigned infolen() const override { return 56; }
    unsigned lbrec() const override { return 64; }
    unsigned modified() const override { return 84; }
    unsigned uniqueid() const override { return 160; }
    unsigned lea() const override { return 168; }
    unsigned lad() const override { return 172; }
    unsigned fixed() const override { return 176; }
    unsigned times() const override { return 72; }
    unsigned ntimes() const override { return 3; }
    unsigned checkpoint() const override { return 108; }
    unsigned implident() const override { return 128; }
};

// 4/14.17: as the file entry to the information length (56), then object
// size (64), logical blocks recorded (72), access (80), modification (92),
// creation (104) and attribute (116) times, checkpoint (128), extended
// attribute ICB (136), stream directory ICB (152), implementation
// identifier (168), unique ID (200), L_EA (208), L_AD (212), extended
// attributes (216).
class extfileentry : public entryform {
public:
    static constexpr unsigned objsize = 64, streamicb = 152;
    constexpr extfileentry() {}
    uint16_t ident() const override;
    unsigned infolen() const override { return 56; }
    unsigned lbrec() const override { return 72; }
    unsigned modified() const override { return 92; }
    unsigned uniqueid() const override { return 200; }
    unsigned lea() const override { return 208; }
    unsigned lad() const override { return 212; }
    unsigned fixed() const override { return 216; }
    unsigned times() const override { return 80; }
    unsigned ntimes() const override { return 4; }
    unsigned checkpoint() const override { return 128; }
    unsigned implident() const override { return 168; }
};

} // namespace udf
} // namespace dravik

#endif
