// An added file: the host's reader seen as a block sequence. Nothing is
// copied or cached; each block request is one read of the reader.
#ifndef EDITABLEISO_TREE_FILE_IMPL_H
#define EDITABLEISO_TREE_FILE_IMPL_H

#include "editableiso.h"
#include "store/lbseq.h"

#include <boost/function.hpp>

#include <stdint.h>

namespace dravik {

class store;

class file_impl final : public editableimg::file, public lbseq {
public:
    // Takes the block count and pad from src->size(). Throws error_io when
    // the size is unknown (INT64_MAX), invalid_argument("the file is too
    // large") when it needs 2^32 - 1 blocks or more. Not placed.
    file_impl(store* st, datasrc* src, uint16_t lbsize);
    // The store and its record hold a pointer to it: never copied.
    file_impl(const file_impl&) = delete;
    file_impl& operator=(const file_impl&) = delete;

    // The file's first block in the edited image now.
    uint32_t firstlb() noexcept override;
    uint32_t lbcnt() const override { return blocks; }
    // One read of the reader for the whole run (in order, reads of the most
    // whole blocks below 4 GiB for a run of 4 GiB or more), the tail of the
    // file's last block zero-filled. Throws std::exception on a failed read.
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;
    // The file's size in bytes as taken at construction: blocks * L - pad.
    uint64_t length() const;
    // The reader, unless a patch changes what it gives.
    datasrc* readthrough(uint64_t* bytes) const override;
    // A change of the blocks as the reader gives them: p(lb, count, buf)
    // rewrites what it changes of blocks [lb, lb + count) at buf.
    typedef boost::function<void(uint32_t, uint32_t, unsigned char*)> patcher;
    // From now on every run served passes through p (the records a boot
    // image carries of its own place).
    void setpatch(const patcher& p) { patch = p; }

private:
    store* st;
    datasrc* src;
    uint16_t bsize;
    uint32_t blocks;
    uint16_t pad;
    patcher patch;
};

} // namespace dravik

#endif
