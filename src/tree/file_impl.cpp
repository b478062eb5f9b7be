#include "tree/file_impl.h"

#include "store/store.h"
#include "runtime/errors.h"
#include "store/readall.h"

#include <stdexcept>
#include <string.h>

namespace dravik {

file_impl::file_impl(store* s, datasrc* r, uint16_t b)
    : st(s), src(r), bsize(b), blocks(0), pad(0)
{
    const int64_t size = src->size();
    if (size == INT64_MAX)
        throw error_io(because(ix_filesize, "the added file's reader cannot tell its size"));
    const int64_t q = size / b;
    if (q >= 0xFFFFFFFF)
        throw std::invalid_argument("the file is too large");
    const int64_t rem = size % b;
    blocks = static_cast<uint32_t>(q + (rem != 0));
    pad = static_cast<uint16_t>(rem != 0 ? b - rem : 0);
}

uint32_t file_impl::firstlb() noexcept
{
    return st->lbof(this);
}

uint64_t file_impl::length() const
{
    return uint64_t(blocks) * bsize - pad;
}

datasrc* file_impl::readthrough(uint64_t* bytes) const
{
    if (patch)
        return nullptr;
    *bytes = length();
    return src;
}

void file_impl::getlbs(uint32_t lb, uint32_t count, unsigned char* buf)
{
    const bool tail = lb + count == blocks;
    const uint64_t n = uint64_t(count) * bsize - (tail ? pad : 0);
    // A run of 4 GiB or more in reads of the most whole blocks below 4 GiB.
    if (!readall(src, uint64_t(lb) * bsize, n, buf, 0xFFFFFFFFu / bsize * bsize))
        throw std::exception(); // told apart from error_io, the source's
    if (tail)
        memset(buf + n, 0, pad);
    if (patch)
        patch(lb, count, buf);
}

} // namespace dravik
