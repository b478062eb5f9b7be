// The image object: owns every structure of one edited image, builds them
// in order from the source, and answers the host's calls.
#ifndef EDITABLEISO_IMAGE_EDITABLEIMG_IMPL_H
#define EDITABLEISO_IMAGE_EDITABLEIMG_IMPL_H

#include "editableiso.h"
#include "store/geometry.h"
#include "store/lbseq.h"
#include "store/sealedmap.h"
#include "store/store.h"
#include "sysarea/sysarea.h"
#include "tree/dir_impl.h"
#include "tree/file_impl.h"
#include "tree/joliet/joliettree.h"
#include "tree/mirrors.h"
#include "tree/udf/udftree.h"
#include "tree/partcopies.h"
#include "volume/bootcat.h"
#include "volume/partset.h"
#include "volume/pathts.h"
#include "volume/sessioncopy.h"
#include "volume/vds.h"

#include <memory>
#include <stdint.h>

namespace dravik {

class editableimg_impl final : public editableimgix2 {
public:
    // The image's parts, by the names they have as its members' types.
    typedef dravik::lbseq lbseq;
    typedef dravik::store store;
    typedef dravik::vds vds;
    typedef dravik::bootcat bootcat;
    typedef dravik::pathts pathts;
    typedef dravik::dir_impl dir_impl;
    typedef dravik::file_impl file_impl;

    // Opens src with sector size S in the mode o: checks the descriptors,
    // the boot catalog, the path tables and the whole tree. Throws what
    // they throw.
    editableimg_impl(datasrc* src, uint16_t S, const options& o = options());
    // Its parts hold pointers to it and to each other: never copied.
    editableimg_impl(const editableimg_impl&) = delete;
    editableimg_impl& operator=(const editableimg_impl&) = delete;

    // Allocates and builds an image; null for a refused size or source,
    // when the host asked for EDITABLEISO_INSPECT after telling src why.
    static editableimg* create(datasrc* src, uint32_t blocksize) noexcept;
    // Keeps r as the image's last refusal.
    void refusal(const dravik::reason& r) noexcept { last = r; }

    void release() noexcept override;
    editableimg::dir* root() noexcept override;
    uint16_t lbsize() noexcept override;
    uint32_t lbcnt() noexcept override;
    int32_t getlbs(uint32_t lb, uint32_t count, void* buf) noexcept override;
    int32_t setdate(const char* text) noexcept override;
    exdir* exroot() noexcept override;
    int32_t rockridge() noexcept override;
    // Refuses: an image opened on its own shares its tree with none.
    editableimgsh* openfurther() noexcept override;
    // Inspection (image/inspect.cpp), as documented for editableimgix;
    // every one refuses unless the image is in the inspection mode.
    ixdir* ixroot() noexcept override;
    int32_t reason(const char** text) noexcept override;
    int32_t facts(ixfacts* out) noexcept override;
    int32_t bootentry(uint32_t i, ixboot* out) noexcept override;
    int32_t setvolid(const char* text) noexcept override;
    // Freezes the image as it serves now: every later edit is refused and
    // getlbs, lbcnt and srcrun read only the frozen map. 1, or 0 and
    // unchanged (memory, a failed read).
    int32_t seal() noexcept override;
    // See sealedmap::srcrun; 0 unless sealed.
    int32_t srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) noexcept override;
    // Extents (image/inspect.cpp), as documented for editableimgix2; both
    // refuse unless the image is in that mode. d is a dir_impl here.
    uint32_t extentcount(editableimgix::ixdir* d, uint32_t i) noexcept override;
    int32_t extent(editableimgix::ixdir* d, uint32_t i, uint32_t k, ixextent* out) noexcept override;
    int32_t udf(ixudf* out) noexcept override;

    // What an image's edits change besides its directories, its path
    // tables and its store, for images that share one loaded tree (see
    // image/family.h): the volume date, the next Rock Ridge serial number,
    // what the boot entries name, and what each root knows of the tree's
    // interchange level.
    struct edits {
        voltime date;
        volid ident;
        uint32_t serial;
        bootcat::followed boots;
        int level1, jlevel1;
        dravik::reason why; // the last refusal
    };
    // Those of this image as they are now. Throws bad_alloc.
    edits currentedits() const;
    // Exchanges them with e.
    void swapedits(edits& e) noexcept;
    // The parts that images over one loaded tree edit each on their own.
    store& blocks() { return st; }
    dir_impl& primaryroot() { return rootdir; }
    partset& partition_set() { return ps; }
    // The trees that mirror the primary tree's edits.
    const mirrors& mirrored() const { return primarymirrors; }
    datasrc* source() const { return reader; }
    // The system area: its tables and whether they follow the edit.
    const sysarea& systemarea() const { return sa; }
    const geometry* shape() const { return &geo; }

private:
    uint32_t rootlen() const;
    uint32_t ptsize() const;
    uint32_t jrootlen() const;
    uint32_t jptsize() const;
    // The UDF volume of a bridge, kept, else null.
    udftree* loadudf(datasrc* src);
    // The Joliet tree when the set has one, else null.
    joliettree* loadjoliet(datasrc* src);
    // The image's trees, for the partition set to copy.
    partset::trees partition();
    void read(uint32_t lb, uint32_t count, void* buf) const;
    // True, with the refusal kept, once the image is sealed: for the edits
    // the image makes itself (its directories ask geometry::sealed).
    bool refusesealed() noexcept;
    // Throws invalid_argument unless the image is in the inspection mode
    // and out is not null.
    void needinspect(const void* out) const;
    // What facts() and bootentry() hand out, kept until the next call.
    std::string shownvolid, shownpath;

    datasrc* reader; // the source's
    dravik::reason last; // see geometry::why
    geometry geo;
    store st;
    vds vd;
    sessioncopy sc;
    bootcat bc; // empty in a volume without a boot record
    pathts pt;
    rr::rrtree rrt;
    dir_impl rootdir;
    std::unique_ptr<joliettree> jt;
    partset ps;
    std::unique_ptr<udftree> ut; // a UDF bridge's volume, when kept
    sysarea sa;
    // The trees that mirror the primary tree's edits and the Joliet
    // tree's, in the order they are told of them: the partition copies
    // of the directories made, then the Joliet twin.
    std::unique_ptr<partcopies> copies;
    mirrors primarymirrors, jolietmirrors;
    std::unique_ptr<sealedmap> sealed; // once sealed
};

} // namespace dravik

#endif
