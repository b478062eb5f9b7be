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

extern "C" {

void* malloc(size_t n)
{
    return n <= 0xFFFFFFFFu ? dravik::liballoc(static_cast<uint32_t>(n)) : nullptr;
}

void free(void* p) { libfree(p); }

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
