// Files of the edited image copied out: their contents read as served
// (getlbs over each extent the library places), their names and kinds as
// the library lists them. No structure of the image is read here.
#ifndef EDITISO_EXTRACT_H
#define EDITISO_EXTRACT_H

#include "editableiso.h"
#include "tree.h"

#include <string>

namespace editiso {

// Writes the contents of the file n of img to fd, extent by extent as the
// library places them (any number, any size). Returns 0, or 1 with the
// reason in *why: an extent the library refuses, a failed read or write.
int copy_file(dravik::editableimgix2* img, const node& n, int fd, std::string* why);

// Writes n (a file, a symbolic link as a link, a directory with its whole
// subtree) below the directory dir as dir/name. force: existing files are
// replaced. Returns 0, or 1 with "PATH: why" in *why: an existing file
// without force, a name that would leave dir, a failed read or write.
int extract(dravik::editableimgix2* img, const node& n, const std::string& dir, bool force,
            std::string* why);

} // namespace editiso

#endif
