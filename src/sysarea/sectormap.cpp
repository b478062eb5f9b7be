#include "sysarea/sectormap.h"

#include "store/store.h"

namespace dravik {

sectormap::sectormap(const store* s, const geometry* geo, uint32_t n)
    : st(s), srcblocks(n), perblock(geo->lbsize / 512u)
{
}

uint64_t sectormap::total() const
{
    return uint64_t(st->lbcnt()) * perblock;
}

uint64_t sectormap::now(uint64_t s) const
{
    if (s >= srctotal())
        return total() + (s - srctotal());
    return uint64_t(st->maplb(uint32_t(s / perblock))) * perblock + s % perblock;
}

bool sectormap::rewritten(uint64_t s) const
{
    return s < srctotal() && st->midrun(uint32_t(s / perblock));
}

} // namespace dravik
