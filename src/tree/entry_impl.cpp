#include "tree/entry_impl.h"

#include "tree/dir_impl.h"

namespace dravik {

uint32_t entry_impl::firstlb() noexcept
{
    return gone ? 0 : dir->entrylb(ident);
}

uint64_t entry_impl::length() noexcept
{
    return gone ? 0 : dir->entrylength(ident);
}

} // namespace dravik
