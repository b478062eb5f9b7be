// The partition tree of a -partition_offset image (volume/partset.h) as a
// mirrored tree (tree/mirror.h): every directory made in a tree the set
// copies gets its copy, appended after it, or the addition is refused
// whole. Files and names are none of its business: a copy serves its
// twin's blocks as they are now.
#ifndef EDITABLEISO_TREE_PARTCOPIES_H
#define EDITABLEISO_TREE_PARTCOPIES_H

#include "tree/mirror.h"

namespace dravik {

class partset;

class partcopies final : public mirrortree {
public:
    // Tells ps, whose partition tree is kept, of each directory made.
    explicit partcopies(partset* ps) : set(ps) {}
    partcopies(const partcopies&) = delete;
    partcopies& operator=(const partcopies&) = delete;

    // A step for a directory added, else null.
    std::unique_ptr<mirrorstep> check(const mirroredit& e) override;
    // The copies, for an edit that adds a directory.
    void keepfor(const dir_impl*, bool dirs, mirrorkeeper& k) const override
    {
        if (dirs)
            k.keepcopies();
    }

private:
    class copystep;
    partset* set;
};

} // namespace dravik

#endif
