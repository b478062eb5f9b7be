/*
 * Keeps blocks in a map by index and a list in order of use, both changed together under one lock.
 * A caller gets a buffer from fresh, fills it and enters it with put. Once the cache and all
 * readers have let go of a block, its deleter hands the memory to the spare list, from which fresh
 * takes it again.
 */
#include "blockcache.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace upstream {

namespace {

// Evicted blocks' memory kept for the next ones.
const size_t max_spares = 16;
const size_t huge = size_t(2) << 20;

unsigned char* allocate(size_t n)
{
    // aligned_alloc gets a size rounded up to a multiple of the alignment: 5000 bytes take 8192.
    const size_t align = n >= huge ? huge : 4096;
    void* p = aligned_alloc(align, (n + align - 1) / align * align);
    if (!p)
        throw std::bad_alloc();
    // Only whole huge pages are advised: of 3 MiB, the first 2 MiB.
    if (n >= huge)
        madvise(p, n / huge * huge, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(p);
}

} // namespace

blockcache::spares::~spares()
{
    for (unsigned char* p : bufs)
        free(p);
}

blockcache::blockcache(uint64_t cap, size_t size)
    : capacity(cap), blocksize(size), spare(std::make_shared<spares>())
{
}

blockcache::~blockcache() = default;

std::shared_ptr<blockbytes> blockcache::fresh(size_t n)
{
    unsigned char* p = nullptr;
    if (n == blocksize) {
        std::lock_guard<std::mutex> g(spare->lock);
        if (!spare->bufs.empty()) {
            p = spare->bufs.back();
            spare->bufs.pop_back();
        }
    }
    if (!p)
        p = allocate(n);
    // A weak reference, since a block may outlive the cache: its memory is then freed instead of
    // kept. Blocks of other sizes hold none and are always freed.
    std::weak_ptr<spares> keep = n == blocksize ? spare : nullptr;
    return std::shared_ptr<blockbytes>(new blockbytes(p, n), [keep](blockbytes* b) {
        if (std::shared_ptr<spares> s = keep.lock()) {
            std::lock_guard<std::mutex> g(s->lock);
            if (s->bufs.size() < max_spares) {
                s->bufs.push_back(b->data());
                delete b;
                return;
            }
        }
        free(b->data());
        delete b;
    });
}

blockcache::block blockcache::find(uint64_t index)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = held.find(index);
    if (it == held.end())
        return nullptr;
    // splice moves the node itself, so the iterator stored in the slot stays valid.
    order.splice(order.begin(), order, it->second.at);
    ++hit;
    return it->second.b;
}

bool blockcache::has(uint64_t index)
{
    std::lock_guard<std::mutex> g(lock);
    return held.count(index) != 0;
}

// b must not be null. Evicting here may run a block's deleter, which takes the spare list's lock
// inside this one; never take them in the opposite order.
void blockcache::put(uint64_t index, block b)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = held.find(index);
    if (it != held.end()) {
        bytes -= it->second.b->size();
        order.erase(it->second.at);
        held.erase(it);
    }
    bytes += b->size();
    order.push_front(index);
    held[index] = slot{std::move(b), order.begin()};
    // The newest block stays even when it alone exceeds the capacity.
    while (bytes > capacity && order.size() > 1) {
        auto last = held.find(order.back());
        bytes -= last->second.b->size();
        held.erase(last);
        order.pop_back();
    }
}

uint64_t blockcache::hits()
{
    std::lock_guard<std::mutex> g(lock);
    return hit;
}

} // namespace upstream
