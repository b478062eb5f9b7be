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

class blockcache {
public:
    typedef std::shared_ptr<const std::vector<unsigned char>> block;

    // Holds at most capacity bytes of blocks (at least one block).
    explicit blockcache(uint64_t capacity);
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

    const uint64_t capacity;
    std::mutex lock;
    order_t order; // guarded by lock: most recently used first
    std::unordered_map<uint64_t, slot> held; // guarded by lock
    uint64_t bytes = 0, hit = 0;             // guarded by lock
};

} // namespace upstream

#endif
