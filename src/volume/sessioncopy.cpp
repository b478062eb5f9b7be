#include "volume/sessioncopy.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "volume/primarydesc.h"
#include "volume/vds.h"

#include <string.h>
#include <vector>

namespace dravik {

namespace {

typedef primarydesc pd;

const uint32_t session = 32, at = session + 16;

// A descriptor that carries a volume space: primary, supplementary or
// enhanced.
bool spans(const unsigned char* d)
{
    return iscd001(d + pd::vd_id) && (d[pd::vd_type] == 1 || d[pd::vd_type] == 2);
}

} // namespace

sessioncopy::sessioncopy(datasrc* src, store* st, const geometry* geo, vds* v) : vd(v), blocks(0)
{
    const uint32_t n = vd->descriptors();
    if (geo->secsize != 2048 || geo->lbsize != 2048 || geo->volspace <= at + n)
        return;
    if (!recognise(src) || !st->isfree(at, n))
        return;
    blocks = n;
    st->place(at, blocks, this);
}

bool sessioncopy::recognise(datasrc* src) const
{
    const uint32_t n = vd->descriptors();
    std::vector<unsigned char> c(size_t(n) * 2048);
    if (!src->read(uint64_t(at) * 2048, c.data(), uint32_t(c.size())))
        throw readfail(at);
    // Byte for byte the set at 16, but for volume spaces 32 smaller.
    for (uint32_t k = 0; k < n; ++k) {
        const unsigned char* s = vd->source(uint16_t(k));
        unsigned char* d = &c[size_t(k) * 2048];
        if (spans(s)) {
            const uint32_t vs = rd32le(s + pd::vd_volspace);
            if (vs <= session || rd32le(d + pd::vd_volspace) != vs - session)
                return false;
            wr32both(vs, d + pd::vd_volspace);
        }
        if (memcmp(s, d, 2048) != 0)
            return false;
    }
    return true;
}

void sessioncopy::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    vd->served(lb, count, buf);
    for (uint32_t k = 0; k < count; ++k) {
        unsigned char* d = buf + size_t(k) * 2048;
        if (spans(d))
            wr32both(rd32le(d + pd::vd_volspace) - session, d + pd::vd_volspace);
    }
}

} // namespace dravik
