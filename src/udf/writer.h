// The volume's blocks made from the model: every block a UDF structure
// owns (recognition sequence, anchors, both volume descriptor sequences,
// the integrity and file set sequences, each file entry, each directory's
// data) is produced on demand, its tags sealed anew, from the model as it
// is at that moment. Unedited, each is the source's block byte for byte.
#ifndef EDITABLEISO_UDF_WRITER_H
#define EDITABLEISO_UDF_WRITER_H

#include "udf/model.h"

#include <stdint.h>
#include <vector>

namespace dravik {
namespace udf {

class writer {
public:
    // Requires v loaded (loadvolume) and kept valid and unedited while the
    // writer is used: after an edit, make a new writer (or reindex). With
    // m, every address and tag location written is where m says the block
    // lies now (m kept valid as v); blocks are still asked by the model's
    // numbers.
    explicit writer(const volume* v, const placement* m = nullptr);
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // Takes the model's block layout anew. Throws std::bad_alloc.
    void reindex();
    // True when two structures claim one block (a loaded volume never
    // does; the writer then serves the first).
    bool clash() const { return clashes; }
    // The absolute blocks the volume's structures own, ascending.
    std::vector<uint32_t> owned() const;
    // Returns true and block lb (absolute) in buf, L bytes; false when no
    // structure owns lb (its contents are file data or another tree's).
    // Throws std::bad_alloc.
    bool getblock(uint32_t lb, byte* buf) const;

private:
    enum kind { k_desc, k_fsdesc, k_anchor, k_entry, k_dirdata };
    struct owner {
        uint32_t lb;
        kind k;
        const descblock* d; // k_desc, k_fsdesc
        uint32_t n;         // k_entry, k_dirdata: the node
        uint64_t off;       // k_dirdata: byte offset in the directory's data
        uint32_t order;     // made in this order (the first of a clash serves)
        bool operator<(const owner& o) const { return lb < o.lb || (lb == o.lb && order < o.order); }
    };
    const volume* v;
    const placement* at;
    std::vector<owner> index;
    bool clashes;

    void adddescs(const std::vector<descblock>& seq, kind k, uint32_t base);
    void addnode(uint32_t n);
    void writedesc(const descblock& d, bool inpart, byte* buf) const;
    // The absolute block lb where it lies now.
    uint32_t now(uint32_t lb) const { return at ? at->where(lb) : lb; }
    // e naming where its extent lies now (e itself without a placement, or
    // when it names no block).
    extent moved(extent e) const;
    // The allocation descriptor at p (of form f) naming where its extent lies now.
    void movead(const adform* f, byte* p) const;
    void writeentry(const node& n, byte* buf) const;
    void writedir(const node& n, uint64_t off, byte* buf) const;
};

} // namespace udf
} // namespace dravik

#endif
