// Emulated thread-local storage. The compiler reaches each thread_local
// variable (the C++ runtime's exception state is one) through
// __emutls_get_address and the variable's control record. One thread runs
// here, so each variable has one instance, made at its first use: from a
// small static arena, or, once that is used up, through the library
// allocation, chained and released at unload.
#include "runtime/memory.h"
#include "runtime/win32/runtime.h"

#include <stdint.h>
#include <string.h>

namespace {

// The compiler's control record of one variable.
struct emutls_object {
    size_t size;
    size_t align;
    void* loc; // the instance, null until first use
    const void* templ; // initial contents, or null for zeros
};

const size_t arenasize = 64;
alignas(16) unsigned char arena[arenasize];
size_t arenaused = 0;

// An instance obtained through the library allocation.
struct block {
    block* next;
};
block* blocks = nullptr;

size_t alignup(size_t v, size_t a)
{
    return (v + a - 1) & ~(a - 1);
}

void* fromarena(size_t size, size_t align)
{
    const size_t at = alignup(arenaused, align);
    if (at > arenasize || arenasize - at < size)
        return nullptr;
    arenaused = at + size;
    return arena + at;
}

void* fromhost(size_t size, size_t align)
{
    if (size > size_t(-1) - sizeof(block) - align)
        return nullptr;
    void* raw = dravik::liballoc(sizeof(block) + align + size);
    if (!raw)
        return nullptr;
    block* b = static_cast<block*>(raw);
    b->next = blocks;
    blocks = b;
    return reinterpret_cast<void*>(
        alignup(reinterpret_cast<uintptr_t>(b + 1), align));
}

void* instance(emutls_object* obj)
{
    const size_t align = obj->align < sizeof(void*) ? sizeof(void*) : obj->align;
    void* p = fromarena(obj->size, align);
    if (!p)
        p = fromhost(obj->size, align);
    if (!p)
        dravik::rt::hang();
    if (obj->templ)
        memcpy(p, obj->templ, obj->size);
    else
        memset(p, 0, obj->size);
    return p;
}

} // namespace

extern "C" void* __emutls_get_address(emutls_object* obj)
{
    if (!obj->loc)
        obj->loc = instance(obj);
    return obj->loc;
}

namespace dravik {
namespace rt {

void tls_release() noexcept
{
    while (blocks) {
        block* b = blocks;
        blocks = b->next;
        libfree(b);
    }
}

} // namespace rt
} // namespace dravik
