// One image of a family (image/family.h): the host's image object, which
// holds this image's own edits of the shared tree and exchanges them in
// before each call it serves.
//
// While another image is served, the tree holds the edits of that one,
// or none; this image keeps its own apart: a keeper directory for each
// loaded directory it edited or looked a file up in, the path tables'
// records for each set it added a directory to, a store once it laid
// anything, the partition tree's copies once it made a directory, and the
// few values of editableimg_impl::edits. A part is
// copied before its first edit, from the tree as loaded, so that every
// other image still finds it so.
#ifndef EDITABLEISO_IMAGE_FAMIMG_H
#define EDITABLEISO_IMAGE_FAMIMG_H

#include "editableiso.h"
#include "image/editableimg_impl.h"
#include "image/famhandles.h"

#include <map>
#include <memory>
#include <stdint.h>

namespace dravik {

class family;

class famimg final : public editableimgix2, private mirrorkeeper {
public:
    // A new family over src, with sector size S in the mode o, and its
    // first image; null when the source is refused or memory fails.
    static editableimgsh* create(datasrc* src, uint16_t S, const options& o) noexcept;
    // A new image of f, with no edits. Throws bad_alloc.
    explicit famimg(family* f);
    ~famimg();
    famimg(const famimg&) = delete;
    famimg& operator=(const famimg&) = delete;

    void release() noexcept override;
    editableimg::dir* root() noexcept override;
    uint16_t lbsize() noexcept override;
    uint32_t lbcnt() noexcept override;
    int32_t getlbs(uint32_t lb, uint32_t count, void* buf) noexcept override;
    int32_t setdate(const char* text) noexcept override;
    exdir* exroot() noexcept override;
    int32_t rockridge() noexcept override;
    editableimgsh* openfurther() noexcept override;
    ixdir* ixroot() noexcept override;
    int32_t reason(const char** text) noexcept override;
    int32_t facts(ixfacts* out) noexcept override;
    int32_t bootentry(uint32_t i, ixboot* out) noexcept override;
    int32_t setvolid(const char* text) noexcept override;
    // As editableimg_impl::seal: the map is this image's own, so that
    // reading it needs no exchange; the image keeps its edits for the
    // lookups that still work.
    int32_t seal() noexcept override;
    int32_t srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) noexcept override;
    // Through the handle d (a famdir of this image), as editableimg_impl's.
    uint32_t extentcount(editableimgix::ixdir* d, uint32_t i) noexcept override;
    int32_t extent(editableimgix::ixdir* d, uint32_t i, uint32_t k, ixextent* out) noexcept override;
    int32_t udf(ixudf* out) noexcept override;

    // Makes this image the one whose edits are in the tree.
    void activate() noexcept;
    // What an edit of a directory may change.
    enum reach {
        lookup = 0,      // nothing
        handout = 1,     // the directory's entries handed out
        contents = 2,    // the directory, its mirrored trees' parts and the store
        directories = 4, // also their path tables
        naming = 8,      // an addition by name, which asks the tree's level
    };
    // Before an edit of d that reaches r: activates this image, keeps what
    // the edit may change, and has room for one more handle. False, with
    // nothing changed, when memory fails or (for an edit) the image is
    // sealed.
    bool prepare(dir_impl* d, unsigned r) noexcept;
    // After an edit prepared with naming: what it found of the tree's
    // interchange level, if the image was unedited, is the family's.
    void named() noexcept;
    // The handle of the tree's d or f (ex when it is an exfile), the same
    // one on every call; null for null. Requires prepare since the last.
    famdir* handle(editableimg::dir* d) noexcept;
    famfile* handle(editableimg::file* f, editableimgex::exfile* ex) noexcept;

private:
    typedef std::map<const void*, std::unique_ptr<famdir> > dirhandles;
    typedef std::map<const void*, std::unique_ptr<famfile> > filehandles;

    // Exchanges this image's edits with those in the tree.
    void swap() noexcept;
    // Copies of what the tree holds now of d, p, the partition tree's
    // copies or the store, once each.
    void keep(dir_impl* d) override;
    void keep(pathts* p) override;
    void keepcopies() override;
    void keepstore();
    // A handle made ahead, so that handing one out takes no memory.
    void spare();

    family* fam;
    editableimg_impl::edits own;
    std::unique_ptr<store> blockmap;
    std::unique_ptr<partset::edits> partedits;
    std::map<dir_impl*, std::unique_ptr<dir_impl> > dirs;
    std::map<pathts*, std::unique_ptr<pathts::edits> > tables;
    dirhandles dirs_out;
    filehandles files_out;
    dirhandles::node_type sparedir;
    filehandles::node_type sparefile;
    famdir* top;
    bool learning; // see named()
    std::unique_ptr<sealedmap> sealed; // once sealed
};

} // namespace dravik

#endif
