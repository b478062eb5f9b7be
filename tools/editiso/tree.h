// The edited image's tree as the library lists it (editableimgix): paths
// of names people see, found by the library's lookups, listed and walked
// by its entries. The tool reads no directory itself.
#ifndef EDITISO_TREE_H
#define EDITISO_TREE_H

#include "editableiso.h"

#include <functional>
#include <string>
#include <vector>

namespace editiso {

// Splits "/a/b/c" into its components; empty ones dropped.
std::vector<std::string> split_path(const std::string& path);

// Case-insensitive equality of ASCII names.
bool same_name(const std::string& a, const std::string& b);

// One entry: what the library says of it, its strings copied.
struct node {
    std::string name, id, date, target;
    uint64_t length = 0;
    uint32_t kind = 0, firstlb = 0, mode = 0, uid = 0, gid = 0;
    bool hasattrs = false;
    dravik::editableimgix::ixdir* dir = nullptr; // for a directory
    // The directory that lists it and its index there, which name it to
    // the library's extents (null for the root).
    dravik::editableimgix::ixdir* parent = nullptr;
    uint32_t index = 0;
    bool isdir() const { return kind == dravik::ix_directory; }
};

// The entries of d in the order served.
std::vector<node> list(dravik::editableimgix::ixdir* d);

// The entry at path from root: the library's lookups (a name exactly,
// else alone case aside) for each directory on the way, then the last
// name among the directory's entries (a directory or a file). False when
// a name on the way is missing. The root itself is a directory node.
bool find(dravik::editableimgix::ixdir* root, const std::string& path, node* out);

// Every entry below d, depth first, with its path; each directory once.
// The Rock Ridge relocation directory (rr_moved, below d) is not walked:
// its directories are reached where their placeholders stand.
void walk(dravik::editableimgix::ixdir* d,
          const std::function<void(const std::string& path, const node&)>& visit);

// Hands the contents of the file n of img to put in order, in pieces of at
// most step bytes: each extent the library places for it (editableimgix2),
// read as served. Returns true, or false with the reason in *why: the
// library refuses the extents (an interleaved file), they do not add up to
// the file's length, a read fails, or put returns false (having set *why).
bool read_file(dravik::editableimgix2* img, const node& n, size_t step,
               const std::function<bool(const unsigned char*, size_t)>& put, std::string* why);

// The contents of the file n (at most max bytes) read from img as served;
// false on a refusal of read_file or a longer file.
bool contents(dravik::editableimgix2* img, const node& n, uint64_t max, std::string* out);

} // namespace editiso

#endif
