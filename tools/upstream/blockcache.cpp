#include "blockcache.h"

namespace upstream {

blockcache::blockcache(uint64_t cap) : capacity(cap) {}

blockcache::block blockcache::find(uint64_t index)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = held.find(index);
    if (it == held.end())
        return nullptr;
    order.splice(order.begin(), order, it->second.at);
    ++hit;
    return it->second.b;
}

bool blockcache::has(uint64_t index)
{
    std::lock_guard<std::mutex> g(lock);
    return held.count(index) != 0;
}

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
