// A small ISO 9660 reader for the tools: the volume descriptor set, the El
// Torito boot catalog and directories (with Rock Ridge NM names), read from
// any byte reader: the source file, or the edited image as the library
// serves it. It only reads; it never decides what the library accepts.
#ifndef EDITISO_ISOREAD_H
#define EDITISO_ISOREAD_H

#include "editableiso.h"

#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

namespace editiso {

// Reads len bytes at offset into buf; false when they are not all there.
typedef std::function<bool(uint64_t offset, void* buf, size_t len)> bytereader;

// The bytes of a datasrc, and those of an edited image served by getlbs.
bytereader reader_of(dravik::datasrc* src);
bytereader reader_of(dravik::editableimg* img);

// Reads len bytes of img's served image at offset into buf: whole blocks
// straight into buf (at most 1024 a call), the part of a block through
// *scratch, resized to one block. False when the range runs past the image
// or a getlbs fails.
bool read_image(dravik::editableimg* img, uint64_t offset, size_t len, unsigned char* buf,
                std::vector<unsigned char>* scratch);

// One directory record.
struct entry {
    std::string id;   // ISO 9660 identifier as recorded ("KS.CFG;1")
    std::string name; // Rock Ridge name, or empty without one
    bool dir = false;
    uint32_t extent = 0; // Location of Extent, in logical blocks
    uint32_t size = 0;   // Data Length (of the first extent of a multi-extent file)
    bool multi = false;  // the record is followed by more extents of the file
    uint32_t child = 0;  // Rock Ridge CL: where the directory this placeholder stands for is
    unsigned char date[7] = {};

    // The name people use: the Rock Ridge name, else the identifier
    // without its ";version" and a trailing ".".
    std::string shown() const;
};

// A volume's tree read from its primary volume descriptor.
class volume {
public:
    // Reads the descriptor at sector 16. ok() is false when it is not a
    // primary volume descriptor of ISO 9660.
    explicit volume(bytereader r);

    bool ok() const { return valid; }
    uint16_t lbsize() const { return L; }
    uint32_t blocks() const { return space; }
    const std::string& volume_id() const { return volid; }
    bool rock_ridge() const { return rr; }
    const entry& root() const { return rootrec; }

    // The records of directory d, "." and ".." left out; false on a read
    // failure or a malformed directory. A Rock Ridge CL placeholder comes
    // as the directory it stands for (relocated under rr_moved).
    bool list(const entry& d, std::vector<entry>* out) const;
    // Finds path ("/boot/grub/grub.cfg", compared case-insensitively by
    // the shown names); false when it is not there.
    bool lookup(const std::string& path, entry* out) const;
    // The contents of file f (every extent of a multi-extent file is not
    // joined: f's own extent only).
    bool contents(const entry& f, std::string* out) const;
    // Every file under d, depth first, with its path from the root.
    void walk(const entry& d, const std::string& at,
              const std::function<void(const std::string&, const entry&)>& visit) const;

private:
    bool parse(const unsigned char* rec, size_t n, entry* e) const;
    void rock_ridge_fields(const unsigned char* su, size_t n, entry* e) const;
    bool relocated(entry* e) const;

    bytereader rd;
    bool valid = false;
    bool rr = false;
    uint16_t L = 2048;
    uint32_t space = 0;
    unsigned skip = 0; // SUSP SP's LEN_SKP
    std::string volid;
    entry rootrec;
};

// Splits "/a/b/c" into its components; empty ones dropped.
std::vector<std::string> split_path(const std::string& path);

// Case-insensitive equality of ASCII names.
bool same_name(const std::string& a, const std::string& b);

} // namespace editiso

#endif
