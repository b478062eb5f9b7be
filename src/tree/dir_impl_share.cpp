// What one image of several over one loaded tree keeps of its own in a
// directory (see image/family.h): a keeper holds the edits of the image
// not being served, the live directory those of the image being served.
// Every record node, a keeper's too, comes from the live directory's pool,
// which outlives the keepers; the identifiers of compact records stay in
// the live directory's.
#include "tree/dir_impl.h"

#include "runtime/errors.h"

#include <utility>

namespace dravik {

dir_impl::dir_impl(const dir_impl& live, keeping)
    : lbseq(), pt(live.pt), rr(live.rr), st(live.st), geo(live.geo), blocks(live.blocks),
      recs(live.recs), self(live.self), addeddirs(live.addeddirs), inorder(live.inorder),
      deferrable(live.deferrable), pending(false), lo(), hi(), recbytes(live.recbytes),
      ptentry(nullptr), bypostale(true), slabwalk(false), slab0(nullptr), depth(live.depth),
      parentdir(live.parentdir),
      myid(live.myid), boot(nullptr), mirrorlist(nullptr), counterparts(), level1(-1),
      given(live.given), borrowed(0)
{
    if (live.pending || !live.files.empty() || !live.areas.empty() || !live.entries.empty())
        throw error_internal(because(ix_internal, "a directory kept after an edit"));
    walkroom(0);
    subdirs.base().reserve(live.subdirs.size());
    for (const dir_impl& d : live.subdirs)
        subdirs.base().push_back(const_cast<dir_impl*>(&d));
    borrowed = subdirs.size();
}

void dir_impl::swapedits(dir_impl& k) noexcept
{
    std::swap(blocks, k.blocks);
    recs.swap(k.recs);
    subdirs.swap(k.subdirs);
    files.swap(k.files);
    areas.swap(k.areas);
    areaslots.swap(k.areaslots);
    areaplace.swap(k.areaplace);
    std::swap(self, k.self);
    std::swap(addeddirs, k.addeddirs);
    std::swap(inorder, k.inorder);
    std::swap(deferrable, k.deferrable);
    std::swap(pending, k.pending);
    std::swap(lo, k.lo);
    std::swap(hi, k.hi);
    std::swap(recbytes, k.recbytes);
    // Each image finds its directory's path table record in its own tables.
    ptentry = k.ptentry = nullptr;
    bypos.swap(k.bypos);
    std::swap(bypostale, k.bypostale);
    std::swap(slabwalk, k.slabwalk);
    std::swap(slab0, k.slab0);
    entries.swap(k.entries);
    given.swap(k.given);
    idx.swap(k.idx);
    listed.swap(k.listed);
}

} // namespace dravik
