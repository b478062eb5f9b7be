#include "rr/ceblock.h"

#include "editableiso.h"
#include "runtime/errors.h"

namespace dravik {
namespace rr {

ceblock::ceblock(datasrc* s, const geometry* g, uint32_t lb) : src(s), geo(g), srclb(lb) {}

void ceblock::addlive(const livefield& f)
{
    for (const livefield& l : live)
        if (l.at < f.at + 8 && f.at < l.at + 8)
            return;
    live.push_back(f);
}

void ceblock::getlbs(uint32_t, uint32_t, unsigned char* buf)
{
    const uint32_t L = geo->lbsize;
    if (!src->read(uint64_t(srclb) * L, buf, L))
        throw readfail(srclb);
    writelive(live, buf);
}

} // namespace rr
} // namespace dravik
