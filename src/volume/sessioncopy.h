// The session header copy of an image that xorriso wrote in its native mode
// to a file or other overwritable medium: its session starts at block 32,
// and block 48 on holds a copy of the descriptor set at block 16 whose
// volume spaces count from block 32 (xorriso's emulated table of contents:
// the set at 16 spans every session, the copy at 32 + 16 this one). Served
// as the set at 16 serves now, with those volume spaces less 32, so that
// the chain of session headers a multi-session reader follows stays whole
// and leads to the edited tree.
#ifndef EDITABLEISO_VOLUME_SESSIONCOPY_H
#define EDITABLEISO_VOLUME_SESSIONCOPY_H

#include "store/geometry.h"
#include "store/lbseq.h"

#include <stdint.h>

namespace dravik {

class datasrc;
class store;
class vds;

class sessioncopy : private lbseq {
public:
    // Looks for the copy of vd's set at block 48 of src (S and L of 2048
    // only) and places itself there in st when it finds it and its blocks
    // are free. Throws error_io or what the store throws.
    sessioncopy(datasrc* src, store* st, const geometry* geo, vds* vd);
    sessioncopy(const sessioncopy&) = delete;
    sessioncopy& operator=(const sessioncopy&) = delete;

    // True when the copy was found.
    bool found() const { return blocks != 0; }

private:
    uint32_t lbcnt() const override { return blocks; }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

    bool recognise(datasrc* src) const;

    vds* vd;
    uint32_t blocks;
};

} // namespace dravik

#endif
