// A tree beside the ISO 9660 one that names the same files (a UDF bridge's
// UDF tree). Each edit by name of the ISO 9660 tree is made in it too: the
// directory's tree stages its half first (every check made, every block
// taken), the ISO 9660 half follows, and the staged half is then committed
// (which cannot fail) or, when the ISO 9660 half refused, dropped, so that
// the edit is made in both or in neither.
#ifndef EDITABLEISO_TREE_SIDETREE_H
#define EDITABLEISO_TREE_SIDETREE_H

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

class lbseq;

class sidetree {
public:
    enum op { addfile, adddir, replace, remove };
    // Stages op on the entry name (UTF-8, as the host gave it) in the
    // directory at path (the names from the root down, as the ISO 9660 tree
    // shows them), dated date (null: a replacement keeps its date), of size
    // bytes for a file's new data. Throws a refused exception with nothing
    // changed when the tree cannot make the edit, and std::bad_alloc.
    virtual void stage(op o, const std::vector<std::string>& path, const std::string& name,
                       const char* date, uint64_t size) = 0;
    // Commits the staged edit; data, the file's new data as the ISO 9660
    // half laid it (its blocks from its first on), for an addition or a
    // replacement of a file that has any.
    virtual void commit(const lbseq* data) noexcept = 0;
    // Drops the staged edit, giving back what it took.
    virtual void drop() noexcept = 0;
    // Throws a refused exception: the plain interface's additions (by
    // identifier) are not made in this tree.
    virtual void refuseplain() const = 0;

protected:
    sidetree() {}
    ~sidetree() {}
};

} // namespace dravik

#endif
