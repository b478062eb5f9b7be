#include "volume/partset.h"

#include "editableiso.h"
#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"
#include "volume/primarydesc.h"
#include "volume/standin.h"

#include <string.h>

namespace dravik {

namespace {

typedef primarydesc pd;

const uint32_t offset = 16, first = 32, maxdescs = 8;

} // namespace

partset::partset(datasrc* src, store* st, const geometry* g) : geo(g), end(0)
{
    if (geo->secsize != 2048 || geo->lbsize != 2048 || geo->volspace <= first + maxdescs)
        return;
    if (!recognise(src))
        return;
    if (!st->isfree(first, uint32_t(copies.size() / 2048))) {
        end = 0;
        return;
    }
    for (size_t k = 0; k < copies.size() / 2048; ++k)
        descs.push_back(new standin(&copies[k * 2048], 2048));
    st->place(first, lbcnt(), this);
}

bool partset::recognise(datasrc* src)
{
    std::vector<unsigned char> d(size_t(maxdescs) * 2048);
    if (!src->read(uint64_t(first) * 2048, d.data(), uint32_t(d.size())))
        throw error_io();
    const unsigned char* p = d.data();
    const uint32_t vs = rd32le(p + pd::vd_volspace), root = rd32le(p + pd::vd_rootlb);
    if (p[pd::vd_type] != 1 || !iscd001(p + pd::vd_id) || p[pd::vd_version] != 1 ||
        rd16le(p + pd::vd_lbsize) != 2048 || vs == 0 || vs > geo->volspace - offset ||
        root >= vs)
        return false;
    for (uint32_t k = 1; k < maxdescs; ++k) {
        const unsigned char* q = &d[size_t(k) * 2048];
        if (!iscd001(q + pd::vd_id))
            return false;
        if (q[pd::vd_type] == 255) {
            copies.assign(d.begin(), d.begin() + std::ptrdiff_t(k) * 2048);
            end = offset + vs;
            return true;
        }
        if (q[pd::vd_type] != 2)
            return false;
    }
    return false;
}

void partset::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    for (uint32_t k = 0; k < count; ++k)
        descs[lb + k].write(buf + size_t(k) * 2048);
}

} // namespace dravik
