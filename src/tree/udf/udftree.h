// The UDF volume of an ISO 9660 / UDF bridge as the image keeps it: loaded
// once from the source, its blocks laid in the store as sequences that the
// volume's writer fills on each read. The model names blocks by the
// source's numbers (and, for blocks taken or data placed later, by numbers
// past the source that this object hands out); every address and tag
// location is written where the store has that block at the moment of the
// read, so the UDF tree stays whole while the ISO 9660 structures around it
// grow. The anchors that end the source are kept last: additions go in
// before them.
//
// It mirrors the primary tree's edits (tree/mirror.h): its check finds the
// edit's directory and entry in the UDF tree, its apply makes the edit on
// a copy of the volume (the new blocks taken at once, appended, and the
// new contents named where the primary laid them), its commit puts the
// copy in the volume's place. A directory or file the UDF tree lacks makes
// an edit of the other trees only; names are matched exactly, else
// ignoring ASCII case where one entry matches so. Directories are paired
// in counterpart slot k of the primary ones: the root at the open, each
// one added when made, the others by their names from the root.
#ifndef EDITABLEISO_TREE_UDF_UDFTREE_H
#define EDITABLEISO_TREE_UDF_UDFTREE_H

#include "editableiso.h"
#include "store/geometry.h"
#include "tree/mirror.h"
#include "udf/blockalloc.h"
#include "udf/model.h"
#include "udf/placement.h"
#include "udf/writer.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <memory>
#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;
class dir_impl;
class lbseq;
class store;

class udftree final : public mirrortree, private udf::placement, private udf::blockalloc {
public:
    // Loads the UDF volume of src, whose descriptor set is followed by a
    // volume recognition sequence, and lays its blocks in st, after the
    // ISO 9660 structures were laid. Throws error_unsupfmt
    // (ix_unsupported) for a layout the volume does not keep (an extended
    // area without a UDF volume among them), error_badfmt for a broken one (ix_descriptors, ix_record,
    // ix_loop, ix_overlap: also for a UDF block that an ISO 9660 structure
    // claims), error_io, bad_alloc, what the store throws.
    udftree(datasrc* src, store* st, const geometry* geo, unsigned k);
    // The store holds pointers into it: never copied.
    udftree(const udftree&) = delete;
    udftree& operator=(const udftree&) = delete;
    ~udftree();

    // The volume as loaded and edited.
    const udf::volume& volume() const { return *vol; }
    // What editableimgix2::udf tells of it now.
    void facts(ixudf* out) const noexcept;

    // Pairs the primary root p with the UDF root. Once, at the open.
    void pair(dir_impl* p);
    // The UDF tree's part of e (tree/mirror.h), or null when it lacks e's
    // directory or, for a replacement or removal, e's file. Refused: an
    // edit by identifier (the plain interface's: ix_mode), an image that
    // shares its tree (EDITABLEISO_SHARED: ix_mode), a name the UDF
    // directory holds already (ix_exists); in the step's apply, a name or
    // date UDF cannot record, a directory recorded in its entry that
    // outgrows it, a file entry without room for the data's extents.
    std::unique_ptr<mirrorstep> check(const mirroredit& e) override;
    // Nothing to keep: images that share their tree refuse edits of a
    // bridge (check).
    void keepfor(const dir_impl*, bool, mirrorkeeper&) const override {}

private:
    class run;
    class step;
    struct virtrun {
        uint32_t base, count; // the model's numbers [base, base + count)
        const lbseq* seq;     // where they lie: seq's blocks from its first
        bool operator<(const virtrun& o) const { return base < o.base; }
    };

    uint32_t where(uint32_t lb) const noexcept override;
    uint32_t past(uint32_t first, uint32_t end) const noexcept override;
    bool take(uint32_t count, uint32_t* first) noexcept override;
    void give(uint32_t first, uint32_t count) noexcept override;
    // Lays a sequence over each run of source blocks the volume owns.
    void lay();
    // Keeps the anchors that end the source after every addition.
    void keeplast();
    // The node called name in directory dir of v, exactly or alone ignoring
    // ASCII case; false when there is none.
    static bool findin(const udf::volume& v, uint32_t dir, const std::string& name, uint32_t* out);
    // The UDF directory paired with the primary directory d; false when
    // it has none.
    bool dirof(const dir_impl* d, uint32_t* node) const;
    // Makes edit k (a mirroredit::kind) of name in directory dir (entry,
    // for a replacement or removal) on a copy of the volume, the new
    // contents data, if any; a directory added in *made. Throws a refused
    // invalid_argument, std::bad_alloc, with nothing changed.
    void stage(int k, uint32_t dir, uint32_t entry, const std::string& name, const char* date,
               const lbseq* data, uint64_t size, uint32_t* made);
    // Makes it on the copy; false, with *why, when the editor refuses.
    bool stageon(int k, uint32_t dir, uint32_t entry, const std::string& name, const char* date,
                 uint64_t size, uint32_t* made, const char** why);
    // Puts the staged copy in the volume's place. Takes no memory.
    void commitstaged() noexcept;
    // Drops the staged copy, giving back what it took.
    void drop() noexcept;

    store* st;
    const geometry* geo;
    std::unique_ptr<udf::volume> vol;
    std::unique_ptr<udf::writer> w;
    // The staged edit: the volume's copy, its writer, and where the runs,
    // the numbered runs and the numbers taken for it begin (its data's
    // numbers first).
    std::unique_ptr<udf::volume> staged;
    std::unique_ptr<udf::writer> stagedw;
    size_t runs0, virtcount0;
    uint32_t virt0;
    boost::ptr_vector<run> runs; // the placed ones, then those taken
    std::vector<virtrun> virt;   // by base
    uint32_t nextvirt;           // the next number handed out
    unsigned slot;               // of the primary directories' counterparts
};

} // namespace dravik

#endif
