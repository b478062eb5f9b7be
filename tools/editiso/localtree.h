// What --add-tree finds in a local directory, symbolic links not followed:
// each entry's kind, modification time and POSIX attributes, with the
// settings --owner, --file-mode and --dir-mode over them.
#ifndef EDITISO_LOCALTREE_H
#define EDITISO_LOCALTREE_H

#include "editableiso.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace editiso {

// --owner UID:GID, --file-mode MODE, --dir-mode MODE: what every entry
// added records in place of its own attributes or the defaults; -1 where
// not given.
struct attr_overrides {
    int64_t uid = -1, gid = -1, file_mode = -1, dir_mode = -1;
};

// Parses "UID:GID" (decimal) and an octal MODE of permission bits
// (0 to 7777) into o; false for anything else.
bool parse_owner(const std::string& text, attr_overrides* o);
bool parse_mode(const std::string& text, int64_t* mode);

// The attributes an entry added without a local one records (--add,
// --mkdir, the directories made on the way): the library's defaults with
// o over them. False when o sets nothing, so that the library's defaults
// stand.
bool default_attrs(bool isdir, const attr_overrides& o, dravik::exattrs* out);

enum class local_kind { file, dir, link };

struct local_entry {
    std::string path;
    local_kind kind = local_kind::file;
    std::string date;      // the modification time, YYYY-MM-DDThh:mm:ssZ
    dravik::exattrs attrs; // permission bits, uid and gid, o over them
    std::string target;    // a symbolic link's
};

// The entry at path, not following a symbolic link unless follow (the
// tree's top directory may be one), with o over its attributes (the file
// and directory modes, not a link's). Throws std::runtime_error "PATH:
// why" for a FIFO, socket or device, a loop of symbolic links, a time
// outside 1900-2155, a failed lstat or readlink.
local_entry inspect_local(const std::string& path, bool follow, const attr_overrides& o);

// The paths of the entries of the local directory dir, sorted by name.
// Throws std::runtime_error "DIR: why".
std::vector<std::string> local_children(const std::string& dir);

} // namespace editiso

#endif
