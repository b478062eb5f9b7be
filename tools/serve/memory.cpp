#include "memory.h"

#include "editableiso.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace editiso {

namespace {

// Each block carries its size in front of what the library gets, kept at
// the alignment malloc gives.
const size_t header = alignof(std::max_align_t);
std::atomic<uint64_t> held{0};

void* EDITABLEISO_CALL counted_alloc(uint32_t n)
{
    unsigned char* p = static_cast<unsigned char*>(malloc(header + (n ? n : 1)));
    if (!p)
        return nullptr;
    memcpy(p, &n, sizeof n);
    held += n;
    return p + header;
}

void EDITABLEISO_CALL counted_free(void* q)
{
    if (!q)
        return;
    unsigned char* p = static_cast<unsigned char*>(q) - header;
    uint32_t n;
    memcpy(&n, p, sizeof n);
    held -= n;
    free(p);
}

} // namespace

void install_counting_hooks()
{
    setmemfuns(counted_alloc, counted_free);
}

uint64_t library_bytes()
{
    return held.load();
}

} // namespace editiso
