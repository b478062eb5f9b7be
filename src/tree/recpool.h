// The memory of one directory's record nodes. The nodes of the records
// loaded from the source come from one slab taken at once, one after
// another in the order they were loaded, so that loading a directory of n
// records takes one allocation instead of n and the slab, walked in order,
// is the walk of the loaded records by position. Nodes given back go to a
// free list for the next ones; past the slab they come from the heap.
#ifndef EDITABLEISO_TREE_RECPOOL_H
#define EDITABLEISO_TREE_RECPOOL_H

#include <boost/iterator/iterator_facade.hpp>
#include <stddef.h>
#include <stdint.h>

namespace dravik {

class recpool {
public:
    recpool() : slab(nullptr), slotsize(0), cap(0), used(0), wanted(0), freed(nullptr) {}
    // Every node must be given back first.
    ~recpool();
    recpool(const recpool&) = delete;
    recpool& operator=(const recpool&) = delete;

    // The next n nodes are for the slab, which the first of them takes
    // whole. Requires no slab taken yet.
    void reserve(uint32_t n) { wanted = n; }
    // A node of size bytes: from the free list, the slab, or the heap.
    // Throws bad_alloc.
    void* take(size_t size);
    // Gives back a node that take returned.
    void give(void* p) noexcept;
    // The number of nodes the slab gave, and the size of each.
    uint32_t slabbed() const { return used; }
    size_t stride() const { return slotsize; }

private:
    bool inslab(const void* p) const;

    unsigned char* slab;
    size_t slotsize;
    uint32_t cap, used, wanted;
    void* freed; // free list of slab slots, linked through their first bytes
};

// The allocator of a container whose nodes a recpool holds.
template <class T> class recalloc {
public:
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    template <class U> struct rebind {
        typedef recalloc<U> other;
    };

    explicit recalloc(recpool* p) : pool(p) {}
    template <class U> recalloc(const recalloc<U>& o) : pool(o.pool) {}

    T* allocate(size_t n) { return static_cast<T*>(pool->take(n * sizeof(T))); }
    void deallocate(T* p, size_t) noexcept { pool->give(p); }
    template <class U> bool operator==(const recalloc<U>& o) const { return pool == o.pool; }
    template <class U> bool operator!=(const recalloc<U>& o) const { return pool != o.pool; }

    recpool* pool;
};

// The values of consecutive nodes of a slab: the value of node i stands at
// first + i * stride.
template <class T>
class slabiter : public boost::iterator_facade<slabiter<T>, const T,
                                               boost::random_access_traversal_tag> {
public:
    slabiter() : at(nullptr), step(0) {}
    slabiter(const unsigned char* first, size_t stride) : at(first), step(stride) {}

private:
    friend class boost::iterator_core_access;
    const T& dereference() const { return *reinterpret_cast<const T*>(at); }
    bool equal(const slabiter& o) const { return at == o.at; }
    void increment() { at += step; }
    void decrement() { at -= step; }
    void advance(ptrdiff_t n) { at += n * ptrdiff_t(step); }
    ptrdiff_t distance_to(const slabiter& o) const
    {
        return step == 0 ? 0 : (o.at - at) / ptrdiff_t(step);
    }

    const unsigned char* at;
    size_t step;
};

} // namespace dravik

#endif
