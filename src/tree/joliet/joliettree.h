// The Joliet tree of an image: its path tables and its directories, loaded
// from the Joliet descriptor's root as the primary tree is (the same
// checks and refusals), each directory served from its records. Its files
// are the primary tree's: a record names a source extent, and follows that
// extent wherever the store moves it.
//
// As a mirrored tree (tree/mirror.h) it pairs each primary directory with
// the Joliet directory that holds the same entries (its twin), and makes
// every edit of a paired primary directory in the twin: an addition under
// the Joliet form of its name, a replacement or removal of the one Joliet
// record of each of the file's extents. An edit of a directory without a
// twin, of a name without a Joliet form or of a file without exactly one
// record per extent is refused whole.
#ifndef EDITABLEISO_TREE_JOLIET_JOLIETTREE_H
#define EDITABLEISO_TREE_JOLIET_JOLIETTREE_H

#include "rr/rrtree.h"
#include "tree/dir_impl.h"
#include "tree/mirror.h"
#include "volume/pathts.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {

class joliettree final : public mirrortree {
public:
    // Loads the tree whose root record is root and whose type L and M
    // path tables of size bytes are at lloc and mloc, placing every part
    // in st; it keeps its pairings in counterpart slot k of the primary
    // directories. Throws what pathts and dir_impl throw.
    joliettree(datasrc* src, store* st, const geometry* geo, const unsigned char* root,
               uint32_t lloc, uint32_t mloc, uint32_t size, unsigned k)
        : rr(src, st, geo, false), pt(src, st, geo, lloc, mloc, size, true),
          top(&pt, &rr, src, st, geo, root, nullptr), slot(k), namelen(64)
    {
    }
    joliettree(const joliettree&) = delete;
    joliettree& operator=(const joliettree&) = delete;

    // The root directory's length and the path tables' size, now.
    uint32_t rootlen() const { return top.datalen(); }
    uint32_t ptsize() const { return pt.size(); }
    dir_impl* root() { return &top; }
    pathts* tables() { return &pt; }

    // Pairs the primary root p and every directory below it that it can
    // with this tree's: by the extents of their files, else by a name
    // that alone matches case aside; a directory relocated under rr_moved
    // (Rock Ridge) with the Joliet one where its placeholder stands.
    // Directories with none of their own files are paired by the files of
    // the tree below them; directories made later get their twins when
    // made. Once, at the open (joliet/pairing.cpp). Throws bad_alloc.
    void pair(dir_impl* p);
    // The twin of the primary directory d, or null.
    dir_impl* twinof(const dir_impl* d) const
    {
        return static_cast<dir_impl*>(d->counterpart(slot));
    }

    std::unique_ptr<mirrorstep> check(const mirroredit& e) override;
    // The twin of d, and for an edit that adds a directory this tree's
    // path tables.
    void keepfor(const dir_impl* d, bool dirs, mirrorkeeper& k) const override;

private:
    class putstep;
    class dirstep;
    class removestep;

    // The twin of e's directory; throws invalid_argument when it has none.
    dir_impl* twinforedit(const mirroredit& e) const;
    // The Joliet identifier in j for e's text: of the name (UTF-8, else
    // byte by byte) for an edit by name, of the primary identifier (its
    // bytes, without the version) for one by identifier; characters
    // Joliet forbids replaced, cut to the tree's length, a suffix where j
    // holds it already. Throws invalid_argument when there is none.
    std::string idfor(const dir_impl* j, const mirroredit& e) const;
    std::string form(const dir_impl* j, const std::vector<uint32_t>& u) const;
    // True when j holds an identifier equal to the Joliet identifier id,
    // case aside (as Windows compares).
    bool holds(const dir_impl* j, const std::string& id) const;
    // The records of the Joliet directory j that name the extents of the
    // primary records of e.old, one each: where several name one, the one
    // called by e's name or by the primary identifier's name, case aside.
    // Throws invalid_argument when not every record has exactly one.
    std::vector<dir_impl::recit> recordsin(const dir_impl* j, const mirroredit& e) const;

    rr::rrtree rr; // never kept: Joliet records carry no Rock Ridge
    pathts pt;
    dir_impl top;
    unsigned slot;    // of the primary directories' counterparts
    uint8_t namelen;  // characters of a name at most
};

} // namespace dravik

#endif
