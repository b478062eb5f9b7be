#include "interpose.h"

#include <errno.h>
#include <stdint.h>

extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t n);
void __libc_free(void* p);
void* __libc_memalign(size_t align, size_t n);
}

namespace {

int depth = 0;
unsigned long counted = 0;

void note()
{
    if (depth > 0)
        ++counted;
}

} // namespace

namespace hosttest {

unsigned long libccalls() { return counted; }
void* rawalloc(size_t n) { return __libc_malloc(n); }
void rawfree(void* p) { __libc_free(p); }

inside::inside() { ++depth; }
inside::~inside() { --depth; }
outside::outside() : saved(depth) { depth = 0; }
outside::~outside() { depth = saved; }

} // namespace hosttest

extern "C" {

void* malloc(size_t n)
{
    note();
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t size)
{
    note();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n)
{
    note();
    return __libc_realloc(p, n);
}

void free(void* p)
{
    note();
    __libc_free(p);
}

void* memalign(size_t align, size_t n)
{
    note();
    return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n)
{
    note();
    return __libc_memalign(align, n);
}

int posix_memalign(void** out, size_t align, size_t n)
{
    note();
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n)
{
    note();
    return __libc_memalign(4096, n);
}

} // extern "C"
