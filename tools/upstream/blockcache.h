// A bounded cache of a source's blocks, least recently used out first.
// Blocks are shared buffers: one taken from the cache stays valid after it
// is evicted. Safe from several threads (one lock, held only to find,
// enter or evict, never while a block is fetched or copied).
#ifndef EDITISO_UPSTREAM_BLOCKCACHE_H
#define EDITISO_UPSTREAM_BLOCKCACHE_H

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace upstream {

// The bytes of one block, left as they are until a fetch fills them.
class blockbytes {
public:
    blockbytes(unsigned char* p, size_t n) : bytes(p), len(n) {}
    unsigned char* data() { return bytes; }
    const unsigned char* data() const { return bytes; }
    size_t size() const { return len; }

private:
    unsigned char* bytes;
    size_t len;
};

class blockcache {
public:
    typedef std::shared_ptr<const blockbytes> block;

    // Holds at most capacity bytes of blocks (at least one block); blocks
    // of blocksize bytes are recycled.
    blockcache(uint64_t capacity, size_t blocksize);
    ~blockcache();

    // A block of n bytes to fill: the memory of an evicted block of the
    // same size when one is spare (no page faults on a stream through the
    // cache), else fresh (in huge pages where the kernel gives them).
    std::shared_ptr<blockbytes> fresh(size_t n);
    blockcache(const blockcache&) = delete;
    blockcache& operator=(const blockcache&) = delete;

    // Block index, made the most recently used; null when absent. Counts a
    // hit when found.
    block find(uint64_t index);
    // True when block index is held; changes no order and counts nothing.
    bool has(uint64_t index);
    // Enters b as block index (replacing one held), evicting the least
    // recently used blocks beyond the capacity.
    void put(uint64_t index, block b);

    uint64_t hits();

private:
    typedef std::list<uint64_t> order_t;
    struct slot {
        block b;
        order_t::iterator at;
    };

    struct spares {
        std::mutex lock;
        std::vector<unsigned char*> bufs; // guarded by lock
        ~spares();
    };

    const uint64_t capacity;
    const size_t blocksize;
    const std::shared_ptr<spares> spare;
    std::mutex lock;
    order_t order; // guarded by lock: most recently used first
    std::unordered_map<uint64_t, slot> held; // guarded by lock
    uint64_t bytes = 0, hit = 0;             // guarded by lock
};

} // namespace upstream

#endif
