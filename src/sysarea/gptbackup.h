// The blocks at the end of a hybrid image that hold the GPT's backup entry
// array and header: the source's bytes, with the backup written from the
// primary table as it reads now. Laid over the source's last blocks, which
// stay the image's last, so the backup header is always the last sector.
#ifndef EDITABLEISO_SYSAREA_GPTBACKUP_H
#define EDITABLEISO_SYSAREA_GPTBACKUP_H

#include "store/geometry.h"
#include "store/lbseq.h"
#include "sysarea/gpt.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;

class gptbackup final : public lbseq {
public:
    // Reads the source blocks from the one holding t's backup entries to
    // the source's end (srcblocks). Not placed. Throws error_io.
    gptbackup(datasrc* src, const geometry* geo, const gpt* t, uint32_t srcblocks);
    gptbackup(const gptbackup&) = delete;
    gptbackup& operator=(const gptbackup&) = delete;

    // The first source block it covers.
    uint32_t srcfirst() const { return first; }
    uint32_t lbcnt() const override { return blocks; }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

private:
    const geometry* geo;
    const gpt* t;
    uint32_t first, blocks;
    size_t entriesat; // byte offset of the entries within the blocks
    std::vector<unsigned char> bytes, out;
};

} // namespace dravik

#endif
