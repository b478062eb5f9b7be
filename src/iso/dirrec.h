// One directory record (ISO 9660 9.1) in memory. Its extent location and
// data length are lbfuncs called each time the record is written, so a
// record never carries a stale number; every other byte is fixed when the
// record is made, except the live fields of a system use field it keeps.
#ifndef EDITABLEISO_ISO_DIRREC_H
#define EDITABLEISO_ISO_DIRREC_H

#include "store/lbfunc.h"
#include "iso/datetime.h"
#include "iso/sufield.h"

#include <memory>
#include <stdint.h>
#include <string>

namespace dravik {

class store;

class dirrec {
public:
    // A source record that does not describe a directory: extent
    // st->maplb(its source extent), data length its own, fixed. Requires
    // wellformed(raw).
    dirrec(const unsigned char* raw, const store* st, uint32_t pos);
    // A source record that describes a directory, with the live size of
    // that directory as datalen. Requires wellformed(raw).
    dirrec(const unsigned char* raw, const store* st, const lbfunc& datalen, uint32_t pos);
    // A record the system makes, with system use field su when not null;
    // position unset. Throws invalid_argument("bad fid") for an empty
    // identifier, one over 221 bytes or a record that su makes longer than
    // 254 bytes.
    dirrec(bool isfile, const lbfunc& extent, const lbfunc& datalen, const dirtime& t,
           const std::string& id, std::shared_ptr<const sufield> su = nullptr);

    // True when the raw record's identifier fits in its length:
    // LEN_DR > 33 and 33 + LEN_FI <= LEN_DR.
    static bool wellformed(const unsigned char* raw);
    // True for a record whose flags mark a directory (bit 1).
    static bool isdir(const unsigned char* raw);
    // Where the System Use field of a well-formed raw record begins: after
    // the identifier and its padding byte, at most LEN_DR.
    static uint32_t suoffset(const unsigned char* raw);

    // Serves su in place of the zeros of a source record's system use
    // field. Requires su->size() to be that field's length.
    void keepsu(std::shared_ptr<const sufield> su);
    // The system use field served, or null when it is served as zeros.
    const sufield* sysuse() const { return su.get(); }
    // The name the system use field gives (Rock Ridge NM, its pieces and
    // continuations joined), or null when it gives none.
    const std::string* rrname() const { return su && su->named ? &su->name : nullptr; }
    // The source block of the directory that a Rock Ridge CL entry says
    // this record stands for (relocated under rr_moved), else 0.
    uint32_t relocated() const { return su ? su->child : 0; }
    // The File Identifier, byte for byte.
    const std::string& ident() const { return id; }

    uint8_t len() const { return fixed[0]; } // LEN_DR
    // True for a record of a directory (flags bit 1).
    bool directory() const;
    // True when the file continues in the next record (flags bit 7).
    bool more() const;
    // The data length now.
    uint32_t datalen() const { return length(); }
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
    uint32_t lb() const { return extent(); } // the extent's block now
    uint32_t pos() const { return position; }
    void setpos(uint32_t p) { position = p; }
    // Writes len() bytes at out: the fixed fields, the extent and length as
    // they are now, the identifier, zeros for padding, then the system use
    // field kept (with its live fields as they are now) or zeros.
    void write(unsigned char* out) const;
    // The self and parent records first, then space-padded identifier
    // order, then the associated-file bit.
    bool operator<(const dirrec& o) const;

private:
    void fromraw(const unsigned char* raw);

    unsigned char fixed[34];
    lbfunc extent;
    lbfunc length;
    std::string id;
    uint32_t position;
    std::shared_ptr<const sufield> su;
};

} // namespace dravik

#endif
