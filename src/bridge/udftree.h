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
// It is the ISO 9660 tree's side tree (tree/sidetree.h): each edit by name
// is staged on a copy of the volume, whose new blocks are taken at once
// (appended), and the copy takes the volume's place when committed. A
// directory or file the UDF tree lacks makes an edit of the ISO 9660 tree
// only; names are matched exactly, else ignoring ASCII case where one
// entry matches so.
#ifndef EDITABLEISO_BRIDGE_UDFTREE_H
#define EDITABLEISO_BRIDGE_UDFTREE_H

#include "editableiso.h"
#include "store/geometry.h"
#include "tree/sidetree.h"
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
class lbseq;
class store;

class udftree final : public sidetree, private udf::placement, private udf::blockalloc {
public:
    // Loads the UDF volume of src, whose descriptor set is followed by a
    // volume recognition sequence, and lays its blocks in st, after the
    // ISO 9660 structures were laid. Throws error_unsupfmt
    // (ix_unsupported) for a layout the volume does not keep (an extended
    // area without a UDF volume among them), error_badfmt for a broken one (ix_descriptors, ix_record,
    // ix_loop, ix_overlap: also for a UDF block that an ISO 9660 structure
    // claims), error_io, bad_alloc, what the store throws.
    udftree(datasrc* src, store* st, const geometry* geo);
    // The store holds pointers into it: never copied.
    udftree(const udftree&) = delete;
    udftree& operator=(const udftree&) = delete;
    ~udftree();

    // The volume as loaded and edited.
    const udf::volume& volume() const { return *vol; }
    // What editableimgix2::udf tells of it now.
    void facts(ixudf* out) const noexcept;

    // The side tree's operations, as sidetree.h says. Refused: an image
    // that shares its tree (EDITABLEISO_SHARED), a name the UDF directory
    // holds already (ix_exists), a name UDF cannot record, a directory
    // recorded in its entry that outgrows it, a file entry without room for
    // the data's extents.
    void stage(op o, const std::vector<std::string>& path, const std::string& name,
               const char* date, uint64_t size) override;
    void commit(const lbseq* data) noexcept override;
    void drop() noexcept override;
    void refuseplain() const override;

private:
    class run;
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
    // Makes o on the staged copy; false, with *why, when the editor refuses.
    bool stageon(op o, uint32_t dir, const std::string& name, const char* date, uint64_t size,
                 const char** why);

    store* st;
    const geometry* geo;
    std::unique_ptr<udf::volume> vol;
    std::unique_ptr<udf::writer> w;
    // The staged edit: the volume's copy, its writer, where the runs and
    // numbers taken for it begin, and the numbers kept for its data.
    std::unique_ptr<udf::volume> staged;
    std::unique_ptr<udf::writer> stagedw;
    size_t runs0;
    uint32_t virt0, database, datablocks;
    boost::ptr_vector<run> runs; // the placed ones, then those taken
    std::vector<virtrun> virt;   // by base
    uint32_t nextvirt;           // the next number handed out
};

} // namespace dravik

#endif
