// Edits of a loaded volume, each all or nothing: every check is made, every
// block taken and every record built before the model changes, so that a
// refusal (or std::bad_alloc) leaves every block as it was. New file
// entries and directory blocks are asked of a blockalloc; file data lies in
// extents the caller placed. The integrity descriptor's next unique ID,
// file and directory counts and free space and size tables follow each
// edit, and the partition (with the anchor at the volume's end) grows over
// whatever it is given.
#ifndef EDITABLEISO_UDF_EDIT_H
#define EDITABLEISO_UDF_EDIT_H

#include "udf/blockalloc.h"
#include "udf/model.h"
#include "udf/timestamp.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace udf {

// A run of a file's data as the caller placed it: its first absolute block
// and its length in bytes (below 2^30; whole blocks but for the last run).
struct placed {
    uint32_t lb;
    uint32_t bytes;
};

// Returns the runs of size bytes laid from block first on: as few as the
// 2^30 limit of one extent allows, each a whole number of blocks of L bytes
// but the last. Throws std::bad_alloc.
std::vector<placed> splitdata(uint32_t first, uint64_t size, uint32_t L);

class editor {
public:
    // Requires v loaded and a kept valid while the editor is used.
    editor(volume* v, blockalloc* a) : vol(v), alloc(a) {}
    editor(const editor&) = delete;
    editor& operator=(const editor&) = delete;

    // Returns true and the node named name (UTF-8) in directory dir.
    bool find(uint32_t dir, const std::string& name, uint32_t* index) const;

    // Each edit below returns true when made; false, with the model
    // unchanged and the reason in *why, when refused. Each throws
    // std::bad_alloc (the model unchanged).

    // Adds a file called name (UTF-8) to directory dir, modified at t, of
    // size bytes in the runs data (in order); its node in *index. Refused:
    // dir not a directory, a name not UTF-8 of the Basic Multilingual
    // Plane, empty, over 254 bytes recorded, or already in dir (ignoring
    // ASCII case), runs that do not hold size bytes or lie before the
    // partition, no room for the new blocks.
    bool addfile(uint32_t dir, const std::string& name, const timestamp& t,
                 const std::vector<placed>& data, uint64_t size, uint32_t* index,
                 const char** why);
    // Adds an empty directory called name to dir, as addfile.
    bool adddir(uint32_t dir, const std::string& name, const timestamp& t, uint32_t* index,
                const char** why);
    // Gives file node file the data of size bytes in runs data, modified at
    // t. Refused as addfile's runs, and for a directory.
    bool replace(uint32_t file, const std::vector<placed>& data, uint64_t size,
                 const timestamp& t, const char** why);
    // Removes the file called name from directory dir: its identifier, its
    // entry (given back) and its data's blocks (counted free; the data
    // itself is the caller's). Refused when there is no such file or it is
    // a directory.
    bool remove(uint32_t dir, const std::string& name, const char** why);

private:
    volume* vol;
    blockalloc* alloc;

    bool checkdata(const std::vector<placed>& data, uint64_t size, const char** why) const;
    bool checkname(uint32_t dir, const std::string& name, std::string* cs0,
                   const char** why) const;
    bool takeblocks(uint32_t count, uint32_t* first, const char** why);
    bool grow(uint32_t dir, uint32_t add, std::vector<extent>* exts, uint32_t* taken,
              std::vector<extent>* dropped, const char** why);
    bool add(uint32_t dir, const std::string& name, const timestamp& t, bool isdir,
             const std::vector<placed>& data, uint64_t size, uint32_t* index, const char** why);
    bytes makehead(bool isdir, const timestamp& t, uint64_t size) const;
    bytes makefid(const std::string& cs0, byte chars, uint32_t icb, uint64_t uid) const;
    void setdata(node* n, const std::vector<placed>& data, uint64_t size);
    void cover(uint32_t lb, uint32_t count, uint32_t end0);
    void release(uint32_t lb, uint32_t count);
    // Blocks of [lb, lb + count) inside the partition as it stands.
    uint32_t insidecount(uint32_t lb, uint32_t count) const;
    uint64_t takeuid();
};

} // namespace udf
} // namespace dravik

#endif
