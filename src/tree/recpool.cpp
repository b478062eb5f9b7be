#include "tree/recpool.h"

#include <new>

namespace dravik {

recpool::~recpool()
{
    ::operator delete(slab);
}

bool recpool::inslab(const void* p) const
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return slab && b >= slab && b < slab + cap * slotsize;
}

void* recpool::take(size_t size)
{
    if (freed && size == slotsize) {
        void* p = freed;
        freed = *static_cast<void**>(p);
        return p;
    }
    if (!slab && wanted != 0 && size >= sizeof(void*)) {
        slab = static_cast<unsigned char*>(::operator new(wanted * size));
        slotsize = size;
        cap = wanted;
    }
    if (slab && size == slotsize && used < cap)
        return slab + slotsize * used++;
    return ::operator new(size);
}

void recpool::give(void* p) noexcept
{
    if (!inslab(p)) {
        ::operator delete(p);
        return;
    }
    *static_cast<void**>(p) = freed;
    freed = p;
}

} // namespace dravik
