#include "runtime/memory.h"

#include "editableiso.h"

#include <new>

namespace {

typedef void* (EDITABLEISO_CALL* allocfn)(uint32_t);
typedef void (EDITABLEISO_CALL* releasefn)(void*);

allocfn hook_alloc = nullptr;
releasefn hook_release = nullptr;

// Load-time reserve: handed out front to back, never reused, so no two
// live allocations overlap.
const uint32_t reserve_size = 1024;
alignas(16) unsigned char reserve[reserve_size];
uint32_t reserve_used = 0;

bool inreserve(const void* p)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return b >= reserve && b < reserve + reserve_size;
}

void* fromreserve(uint32_t size)
{
    uint32_t need = (size + 15u) & ~15u;
    if (need < size || reserve_size - reserve_used < need)
        return nullptr;
    void* p = reserve + reserve_used;
    reserve_used += need;
    return p;
}

} // namespace

extern "C" EDITABLEISO_API void EDITABLEISO_CALL
setmemfuns(allocfn alloc, releasefn release) noexcept
{
    hook_alloc = alloc;
    hook_release = release;
}

namespace dravik {

void* liballoc(uint32_t size) noexcept
{
    if (hook_alloc)
        return hook_alloc(size);
    return fromreserve(size);
}

void libfree(void* p) noexcept
{
    if (p && hook_release && !inreserve(p))
        hook_release(p);
}

void* libnew(size_t size)
{
    if (size == 0)
        size = 1;
    for (;;) {
        if (size <= 0xFFFFFFFFu)
            if (void* p = liballoc(static_cast<uint32_t>(size)))
                return p;
        std::new_handler h = std::get_new_handler();
        if (!h)
            throw std::bad_alloc();
        h();
    }
}

} // namespace dravik
