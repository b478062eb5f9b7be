// The library's allocator in its shared builds (the Linux shared library and
// the Windows DLL): operator new and delete in all their forms, and the C
// allocation functions that the statically linked C++ runtime calls for its
// own use (exception objects, the unwinder's sorted frame table, the
// emergency pool), all over the library allocation. Inside the shared
// library these definitions are the ones the runtime binds to, so the
// process's own allocator is never called on the library's behalf.
//
// The runtime's emergency pool for exception objects is taken with malloc
// at load, before any hook exists; it does not fit the static reserve and
// stays empty. So that the std::bad_alloc of a hook that gives nothing can
// still be thrown, malloc falls back on a few spare slots of its own. The
// library has at most one exception in flight, and each exception object
// is well under a slot.
#include "runtime/memory.h"

#include <new>
#include <stddef.h>
#include <string.h>

using dravik::libfree;
using dravik::libnew;

namespace {

// An aligned block: the pointer that libnew returned is kept in the word
// just below the aligned address.
void* alignednew(size_t n, std::align_val_t al)
{
    const size_t a = static_cast<size_t>(al) < sizeof(void*) ? sizeof(void*)
                                                             : static_cast<size_t>(al);
    if (n > size_t(-1) - a - sizeof(void*))
        throw std::bad_alloc();
    void* raw = libnew(n + a + sizeof(void*));
    size_t p = (reinterpret_cast<size_t>(raw) + sizeof(void*) + a - 1) & ~(a - 1);
    reinterpret_cast<void**>(p)[-1] = raw;
    return reinterpret_cast<void*>(p);
}

void aligneddelete(void* p) noexcept
{
    if (p)
        libfree(static_cast<void**>(p)[-1]);
}

const size_t spare_size = 512;
const size_t spare_count = 4;
alignas(16) unsigned char spare[spare_count][spare_size];
bool spare_used[spare_count];

void* fromspare(size_t n)
{
    if (n > spare_size)
        return nullptr;
    for (size_t i = 0; i < spare_count; ++i) {
        if (!spare_used[i]) {
            spare_used[i] = true;
            return spare[i];
        }
    }
    return nullptr;
}

// Takes p back when it is a spare slot.
bool tospare(void* p)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    if (b < spare[0] || b >= spare[0] + sizeof spare)
        return false;
    spare_used[size_t(b - spare[0]) / spare_size] = false;
    return true;
}

} // namespace

void* operator new(size_t n) { return libnew(n); }
void* operator new[](size_t n) { return libnew(n); }
void* operator new(size_t n, std::align_val_t al) { return alignednew(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return alignednew(n, al); }

void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return libnew(n);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(size_t n, std::align_val_t al, const std::nothrow_t&) noexcept
{
    try {
        return alignednew(n, al);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](size_t n, const std::nothrow_t& t) noexcept
{
    return operator new(n, t);
}

void* operator new[](size_t n, std::align_val_t al, const std::nothrow_t& t) noexcept
{
    return operator new(n, al, t);
}

void operator delete(void* p) noexcept { libfree(p); }
void operator delete[](void* p) noexcept { libfree(p); }
void operator delete(void* p, size_t) noexcept { libfree(p); }
void operator delete[](void* p, size_t) noexcept { libfree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { libfree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { libfree(p); }
void operator delete(void* p, std::align_val_t) noexcept { aligneddelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { aligneddelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { aligneddelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { aligneddelete(p); }

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    aligneddelete(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    aligneddelete(p);
}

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
    if (size != 0 && n > size_t(-1) / size)
        return nullptr;
    void* p = malloc(n * size);
    if (p)
        memset(p, 0, n * size);
    return p;
}

} // extern "C"
