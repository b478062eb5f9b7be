// Rock Ridge Interchange Protocol entries (RRIP 1.12, and the 1.09 RR
// entry): PX, NM, TF, CL, PL, RE and RR, each parsed and written side by
// side. Numbers are both-endian 32-bit fields (ISO 9660 7.3.3); parse
// reads their little-endian halves.
#ifndef EDITABLEISO_RR_RRIPENTRY_H
#define EDITABLEISO_RR_RRIPENTRY_H

#include "iso/datetime.h"
#include "rr/suspentry.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace rr {

// PX, POSIX file attributes: BP 5-12 file mode, BP 13-20 links, BP 21-28
// user id, BP 29-36 group id, and in the 44-byte form of RRIP 1.12 BP 37-44
// the file serial number.
struct px_entry {
    static constexpr uint8_t size_short = 36; // RRIP 1.09 and 1.10
    static constexpr uint8_t size_long = 44;  // RRIP 1.12, with the serial number
    static constexpr unsigned at_links = 12;
    uint32_t mode, links, uid, gid, serial;
    bool haserial;
    static bool parse(const byte* e, uint32_t len, px_entry* out);
    uint8_t size() const { return haserial ? size_long : size_short; }
    void write(byte* out) const;
};

// File type bits of a PX mode.
const uint32_t mode_dir = 0040000, mode_file = 0100000;

// NM, alternate name: BP 5 flags, then NM_CONTENT. A name longer than one
// entry holds is recorded in several, all but the last flagged CONTINUE.
struct nm_entry {
    static constexpr uint8_t flag_continue = 1, flag_current = 2, flag_parent = 4;
    static constexpr uint32_t maxcontent = 250; // 255 - 5
    uint8_t flags;
    std::string content;
    static bool parse(const byte* e, uint32_t len, nm_entry* out);
    uint8_t size() const { return uint8_t(5 + content.size()); }
    // Requires content.size() <= maxcontent.
    void write(byte* out) const;
};

// TF, time stamps: BP 5 flags, then one stamp per flag set, in flag bit
// order, of 7 bytes (ISO 9660 9.1.5) or, with LONG_FORM, 17 (8.4.26.1).
struct tf_entry {
    static constexpr uint8_t flag_creation = 1, flag_modify = 2, flag_access = 4,
                             flag_attributes = 8;
    static constexpr uint8_t flag_long = 0x80;
    // The form written: modification, access and attribute change, all t.
    dirtime t;
    static bool parse(const byte* e, uint32_t len, tf_entry* out);
    static constexpr uint8_t size = 5 + 3 * 7;
    void write(byte* out) const;
    // In the TF entry e of len bytes that parse accepts, the stamps of
    // creation, modification, access and attribute change become t, or v
    // in the long form; the backup, expiration and effective ones stay.
    static void redate(byte* e, uint32_t len, const dirtime& t, const voltime& v);
};

// CL, child link, and PL, parent link, of a relocated directory: BP 5-12
// the location of the directory's extent.
struct link_entry {
    static constexpr uint8_t size = 12;
    static constexpr unsigned at_location = 4;
    char kind; // 'C' for CL, 'P' for PL
    uint32_t location;
    // True for a CL or PL entry at e, parsed into *out.
    static bool parse(const byte* e, uint32_t len, link_entry* out);
    void write(byte* out) const;
};

// RE, relocated directory: the directory's record in its new parent.
struct re_entry {
    static constexpr uint8_t size = 4;
    static bool parse(const byte* e, uint32_t len);
    void write(byte* out) const;
};

// SL, symbolic link: BP 5 flags (CONTINUE: the link goes on in the next
// SL entry), then component records, each CR flags (CONTINUE: the
// component goes on in the next record; CURRENT "."; PARENT ".."; ROOT
// "/"), LEN_CP and the content.
struct sl_entry {
    static constexpr uint8_t flag_continue = 1;
    static constexpr uint8_t cr_continue = 1, cr_current = 2, cr_parent = 4, cr_root = 8;
    static constexpr uint32_t maxrecords = 250; // 255 - 5
    uint8_t flags;
    std::string records; // the component records, as recorded
    static bool parse(const byte* e, uint32_t len, sl_entry* out);
    uint32_t size() const { return uint32_t(5 + records.size()); }
    // Requires size() <= 255.
    void write(byte* out) const;
};

// The SL entries that record target ("../lib/x", "/usr/bin"), in order,
// all but the last flagged CONTINUE: a leading "/" as a ROOT component,
// "." and ".." as CURRENT and PARENT, empty components dropped, and a
// component that an entry's room or 255 bytes cannot hold split into
// records flagged CONTINUE. Requires target not empty.
std::vector<sl_entry> slentries(const std::string& target);

// A symbolic link's target read from its SL entries in order: append()
// each, text() the path ("../lib/x", "/usr/bin").
class slpath {
public:
    void append(const sl_entry& sl);
    const std::string& text() const { return path; }

private:
    std::string path;
    bool joined = true; // the next component continues the last one (or is the first)
};

// File type bits of a PX mode: a symbolic link.
const uint32_t mode_typemask = 0170000, mode_link = 0120000;

// RR, the RRIP 1.09 summary of which entries a field records.
struct rr_entry {
    static constexpr uint8_t size = 5;
    static constexpr uint8_t has_px = 1, has_sl = 4, has_nm = 8, has_tf = 128;
    uint8_t flags;
    static bool parse(const byte* e, uint32_t len, rr_entry* out);
    void write(byte* out) const;
};

// True for an ER identifier of the Rock Ridge Interchange Protocol.
bool isrripid(const std::string& id);

} // namespace rr
} // namespace dravik

#endif
