#include "sysarea/gptbackup.h"

#include "editableiso.h"
#include "runtime/errors.h"

#include <string.h>

namespace dravik {

gptbackup::gptbackup(datasrc* src, const geometry* g, const gpt* table, uint32_t srcblocks)
    : geo(g), t(table), first(0), blocks(0), entriesat(0)
{
    const uint32_t per = geo->lbsize / 512u;
    first = uint32_t(t->backupentries() / per);
    blocks = srcblocks - first;
    entriesat = size_t(t->backupentries() % per) * 512u;
    bytes.resize(size_t(blocks) * geo->lbsize);
    out.resize(bytes.size());
    if (!src->read(uint64_t(first) * geo->lbsize, bytes.data(), uint32_t(bytes.size())))
        throw readfail(first);
}

void gptbackup::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    // Only the blocks asked for are copied: the backup is written whole,
    // from the primary table alone, over whatever the others hold.
    const size_t at = size_t(lb) * geo->lbsize, n = size_t(count) * geo->lbsize;
    memcpy(&out[at], &bytes[at], n);
    t->writebackup(&out[entriesat], &out[out.size() - 512]);
    memcpy(buf, &out[at], n);
}

} // namespace dravik
