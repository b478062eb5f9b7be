// The Joliet tree of an image: its path tables and its directories, loaded
// from the Joliet descriptor's root as the primary tree is (the same
// checks and refusals), each directory served from its records. Its files
// are the primary tree's: a record names a source extent, and follows that
// extent wherever the store moves it.
#ifndef EDITABLEISO_TREE_JOLIETTREE_H
#define EDITABLEISO_TREE_JOLIETTREE_H

#include "rr/rrtree.h"
#include "tree/dir_impl.h"
#include "volume/pathts.h"

#include <stdint.h>

namespace dravik {

class joliettree {
public:
    // Loads the tree whose root record is root and whose type L and M
    // path tables of size bytes are at lloc and mloc, placing every part
    // in st. Throws what pathts and dir_impl throw.
    joliettree(datasrc* src, store* st, const geometry* geo, const unsigned char* root,
               uint32_t lloc, uint32_t mloc, uint32_t size)
        : rr(src, st, geo, false), pt(src, st, geo, lloc, mloc, size, true),
          top(&pt, &rr, src, st, geo, root, nullptr)
    {
    }
    joliettree(const joliettree&) = delete;
    joliettree& operator=(const joliettree&) = delete;

    // The root directory's length and the path tables' size, now.
    uint32_t rootlen() const { return top.datalen(); }
    uint32_t ptsize() const { return pt.size(); }
    dir_impl* root() { return &top; }
    pathts* tables() { return &pt; }

private:
    rr::rrtree rr; // never kept: Joliet records carry no Rock Ridge
    pathts pt;
    dir_impl top;
};

} // namespace dravik

#endif
