// The shared library's allocator: operator new and delete in all their
// forms, and the C allocation functions that the statically linked C++
// runtime calls (exception objects, its emergency pool), all routed to the
// library allocation. The version script keeps every one of them local, so
// the runtime inside the library binds to these and the process's own
// allocator is never called on the library's behalf.
#include "runtime/memory.h"

#include <new>
#include <stddef.h>
#include <string.h>

using dravik::libfree;
using dravik::libnew;

void* operator new(size_t n) { return libnew(n); }
void* operator new[](size_t n) { return libnew(n); }

void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return libnew(n);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }

void operator delete(void* p) noexcept { libfree(p); }
void operator delete[](void* p) noexcept { libfree(p); }
void operator delete(void* p, size_t) noexcept { libfree(p); }
void operator delete[](void* p, size_t) noexcept { libfree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { libfree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { libfree(p); }

namespace {

// Room for exception objects when the allocation hook gives nothing. The
// runtime's own emergency pool is taken with malloc at load, before any
// hook exists, and does not fit the static reserve, so it stays empty;
// without these slots the std::bad_alloc of a refusing hook could not be
// thrown and the runtime would end the process. The library has at most
// one exception in flight, and each object is well under a slot.
const size_t spare_size = 512;
const size_t spare_count = 4;
alignas(16) unsigned char spare[spare_count][spare_size];
bool spare_used[spare_count];

void* fromspare(size_t n)
{
    if (n > spare_size)
        return nullptr;
    for (size_t i = 0; i < spare_count; ++i)
        if (!spare_used[i]) {
            spare_used[i] = true;
            return spare[i];
        }
    return nullptr;
}

bool tospare(void* p)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    if (b < spare[0] || b >= spare[0] + sizeof spare)
        return false;
    spare_used[size_t(b - spare[0]) / spare_size] = false;
    return true;
}

} // namespace

extern "C" {

void* malloc(size_t n)
{
    void* p = n <= 0xFFFFFFFFu ? dravik::liballoc(static_cast<uint32_t>(n)) : nullptr;
    return p ? p : fromspare(n);
}

void free(void* p)
{
    if (!tospare(p))
        libfree(p);
}

void* calloc(size_t n, size_t size)
{
    if (size != 0 && n > 0xFFFFFFFFu / size)
        return nullptr;
    void* p = malloc(n * size);
    if (p)
        memset(p, 0, n * size);
    return p;
}

} // extern "C"
