// One directory record (ISO 9660 9.1) in memory. Its extent location and
// data length are found each time the record is written, so a record never
// carries a stale number; every other byte is fixed when the record is
// made, except the live fields of a system use field it keeps.
//
// A source record of a file with no system use field kept takes 40 bytes
// and no allocation of its own: its identifier lies in bytes its directory
// keeps, its extent is the store's mapping of the source extent and its
// data length the one recorded. A source record of a file whose system use
// field is kept as recorded (no live field, no relocation, its name, if
// any, one NM entry's content in the field) is as small: the bytes after
// its Length of File Identifier lie in that buffer, the field among them.
// Every other record (directories, fields with live numbers, records the
// system makes or changes) carries a detail part with its identifier, its
// live location and length and its field.
#ifndef EDITABLEISO_ISO_DIRREC_H
#define EDITABLEISO_ISO_DIRREC_H

#include "store/lbfunc.h"
#include "iso/datetime.h"
#include "iso/sufield.h"

#include <memory>
#include <stdint.h>
#include <string>
#include <string_view>

namespace dravik {

class store;

class dirrec {
public:
    // A source record that does not describe a directory: extent the
    // store's maplb of its source extent, data length its own, fixed. Its
    // identifier is the LEN_FI bytes at id, which outlive the record.
    // Requires wellformed(raw).
    dirrec(const unsigned char* raw, const char* id, uint32_t pos);
    // A source record that does not describe a directory, with system use
    // field su as loaded from raw, served as recorded: bytes holds the
    // LEN_DR - 33 bytes of raw from its File Identifier on, which outlive
    // the record. Requires wellformed(raw) and referable(su).
    dirrec(const unsigned char* raw, const char* bytes, uint32_t pos, const sufield& su);
    // A source record with its detail part: one that describes a
    // directory, with the live size of that directory as datalen, or, with
    // an empty datalen, one of a file. Requires wellformed(raw).
    dirrec(const unsigned char* raw, const lbfunc& datalen, uint32_t pos);
    // A record the system makes, with system use field su when not null;
    // position unset. Throws invalid_argument("bad fid") for an empty
    // identifier, one over 221 bytes or a record that su makes longer than
    // 254 bytes.
    dirrec(bool isfile, const lbfunc& extent, const lbfunc& datalen, const dirtime& t,
           const std::string& id, std::shared_ptr<const sufield> su = nullptr);
    dirrec(const dirrec& o);
    dirrec(dirrec&& o) noexcept;
    dirrec& operator=(const dirrec& o);
    dirrec& operator=(dirrec&& o) noexcept;
    ~dirrec();

    // True when the raw record has an identifier (ECMA-119 9.1.10) that
    // fits in its length: LEN_DR > 33, LEN_FI > 0 and 33 + LEN_FI <= LEN_DR.
    static bool wellformed(const unsigned char* raw);
    // True for a record whose flags mark a directory (bit 1).
    static bool isdir(const unsigned char* raw);
    // Where the System Use field of a well-formed raw record begins: after
    // the identifier and its padding byte, at most LEN_DR.
    static uint32_t suoffset(const unsigned char* raw);

    // Serves su in place of the zeros of a source record's system use
    // field. Requires su->size() to be that field's length.
    void keepsu(std::shared_ptr<const sufield> su);
    // True when su can be served from the bytes of its record as recorded:
    // it has no live field, names no relocated directory, and the name it
    // gives, if any, is one NM entry's content inside it.
    static bool referable(const sufield& su);
    // The system use field a detail part carries, or null when the field
    // is served as zeros or from the record's bytes (see referable).
    const sufield* sysuse() const { return form == f_detail ? extra->su.get() : nullptr; }
    // The source block of the directory that a Rock Ridge CL entry says
    // this record stands for (relocated under rr_moved), else 0.
    uint32_t relocated() const;
    // The File Identifier, byte for byte.
    std::string_view ident() const
    {
        return form == f_detail ? std::string_view(extra->id)
                                : std::string_view(idbytes, kept[k_lenfi]);
    }

    uint8_t len() const { return kept[k_len]; } // LEN_DR
    // True for a record of a directory (flags bit 1).
    bool directory() const;
    // True when the file continues in the next record (flags bit 7).
    bool more() const;
    // The data length now.
    uint32_t datalen() const;
    // The extent a source record named in the source, also once its
    // contents are replaced; 0 for a record the system made.
    uint32_t srcextent() const;
    // The name people see: rrname() where there is one, else the
    // identifier without version and trailing dot (see plainname).
    std::string name() const;
    // The record names the extent ext of length len instead, continued in
    // the next record when more.
    void setextent(const lbfunc& ext, const lbfunc& len, bool more);
    // The recording date becomes t.
    void setdate(const dirtime& t);
    // The recording date now.
    dirtime recorded() const
    {
        dirtime t;
        for (unsigned i = 0; i < sizeof t.b; ++i)
            t.b[i] = kept[k_date + i];
        return t;
    }
    // The extent's block now, in the image st serves.
    uint32_t lb(const store& st) const;
    uint32_t pos() const { return position; }
    void setpos(uint32_t p) { position = p; }
    // Writes len() bytes at out: the fixed fields, the extent (in the image
    // st serves) and length as they are now, the identifier, zeros for
    // padding, then the system use field kept (with its live fields as
    // they are now) or zeros.
    void write(unsigned char* out, const store& st) const;
    // The self and parent records first, then space-padded identifier
    // order, then the associated-file bit.
    bool operator<(const dirrec& o) const;

private:
    // What a record carries besides the compact form.
    struct detail {
        std::string id; // first: what comparisons read
        lbfunc extent;  // empty: the store's maplb of the source extent
        lbfunc length;  // empty: the data length recorded
        std::shared_ptr<const sufield> su;
    };
    // The bytes of ISO 9660 9.1 that are kept as recorded: all but the
    // big-endian halves of the extent and data length, which are written
    // from the live values. Offsets in kept:
    static const unsigned k_len = 0;     // Length of Directory Record, LEN_DR
    static const unsigned k_ealen = 1;   // Extended Attribute Record Length
    static const unsigned k_extent = 2;  // Location of Extent as recorded, LE
    static const unsigned k_datalen = 6; // Data Length as recorded, LE
    static const unsigned k_date = 10;   // Recording Date and Time .. LEN_FI,
    static const unsigned k_flags = 17;  // which are bytes 18..32 of the
    static const unsigned k_lenfi = 24;  // record: dates, flags, unit, gap,
    static const unsigned k_size = 25;   // volume sequence number, LEN_FI

    void fromraw(const unsigned char* raw);
    // The record gets its detail part (its identifier, and a field served
    // from its bytes, copied into it).
    detail& detailed();
    // Where a referenced field lies among the record's bytes, and its size.
    const char* suref() const;
    uint32_t susize() const;
    // The name the system use field gives (Rock Ridge NM, its pieces and
    // continuations joined), if it gives one.
    bool rrname(std::string_view* nm) const;

    // The forms of a record.
    static const uint8_t f_compact = 0; // identifier at idbytes, no field
    static const uint8_t f_suref = 1;   // identifier and field at idbytes
    static const uint8_t f_detail = 2;  // detail part at extra
    unsigned char kept[k_size];
    uint8_t form;
    // With f_suref: where the name lies in the field (0: no name), and its
    // length.
    uint8_t nameat, namelen;
    uint32_t position;
    union {
        const char* idbytes; // without detail: LEN_FI bytes (and the field)
        detail* extra;       // with it, owned
    };
};

} // namespace dravik

#endif
