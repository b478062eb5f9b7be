/*
 * Serves reads of a URL from cached blocks, fetching what is missing by range requests. read()
 * goes through copy(), which takes each block from its last fetch, the cache or demand(), and
 * calls schedule() when the read looks sequential. The readahead threads take the queued runs and
 * use the same fetch() as demand(). The inflight set, under flight, keeps two threads from
 * fetching one block at once: a block is entered before its fetch and removed by landed() whether
 * or not that succeeded. Once moved is set, it stays set and reads fail.
 */
#include "httpsource.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace upstream {

namespace {

// At most this many blocks in one request.
const uint64_t max_blocks = 16;

} // namespace

std::shared_ptr<httpsource> httpsource::open(const std::string& url, const options& opt,
                                             std::string* why)
{
    fetcher probe(url, opt);
    unsigned char first;
    // One byte is enough: the Content-Range of the answer carries the complete length, and the
    // head the other validators.
    const std::vector<piece> one = {{&first, 1}};
    uint64_t retried = 0;
    backoff retry(opt.retries);
    const answer a = retry.run([&] { return probe.get(0, one, nullptr); }, &retried);
    if (a.what == outcome::ignores_range) {
        *why = url + ": " + a.why + "; an upstream image is read by ranges";
        return nullptr;
    }
    if (a.what != outcome::ok) {
        *why = url + ": " + a.why;
        return nullptr;
    }
    return std::shared_ptr<httpsource>(new httpsource(url, opt, a.seen));
}

// The block count rounds up: 5 MiB makes 3 blocks of 2 MiB. The window is at most half the cache,
// so readahead cannot fill it: 256 MiB allows the full 16 blocks, 8 MiB only 2, and less than 4
// MiB gives 0, which turns readahead off.
httpsource::httpsource(const std::string& u, const options& opt, const validators& v)
    : url(u), at_open(v), id(u + ":" + v.identity() + ";"),
      mtime(v.modified.empty() ? 0 : std::max<time_t>(curl_getdate(v.modified.c_str(), nullptr), 0)),
      retry(opt.retries), net(u, opt), cache(opt.cache_bytes, block_size),
      nblocks((v.length + block_size - 1) / block_size),
      window(std::min<uint64_t>(readahead, opt.cache_bytes / block_size / 2))
{
    // Started in the body, when all the members the threads use have been built.
    for (unsigned i = 0; window && i < ahead_streams; ++i)
        ahead_threads.emplace_back([this] { ahead_loop(); });
}

httpsource::~httpsource()
{
    {
        // Set under the lock, so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> g(flight);
        stopping = true;
    }
    work.notify_all();
    for (std::thread& t : ahead_threads)
        t.join();
}

void httpsource::failed(const std::string& why)
{
    ++failures;
    std::lock_guard<std::mutex> g(lock);
    last = why;
}

std::string httpsource::error() const
{
    std::lock_guard<std::mutex> g(lock);
    return last;
}

std::string httpsource::stats() const
{
    const auto line = [](const char* name, uint64_t v) {
        return std::string("editiso_upstream_") + name + " " + std::to_string(v) + "\n";
    };
    auto* self = const_cast<httpsource*>(this); // the counters' locks
    return line("cache_hits_total", self->cache.hits()) + line("cache_misses_total", misses) +
           line("readahead_blocks_total", ahead) + line("requests_total", self->net.requests()) +
           line("retries_total", retried) + line("failures_total", failures) +
           line("changed", moved ? 1 : 0);
}

// Requires first + count <= nblocks, or the length left for a block would wrap. The last block may
// be short: of 5 MiB, block 2 holds 1 MiB.
bool httpsource::fetch(uint64_t first, uint64_t count, std::vector<blockcache::block>* out)
{
    std::vector<std::shared_ptr<blockbytes>> blocks;
    std::vector<piece> pieces;
    for (uint64_t i = first; i < first + count; ++i) {
        const uint64_t start = i * block_size;
        blocks.push_back(cache.fresh(size_t(std::min<uint64_t>(block_size, at_open.length - start))));
        pieces.push_back({blocks.back()->data(), blocks.back()->size()});
    }
    const uint64_t from = first * block_size;
    const answer a = retry.run([&] { return net.get(from, pieces, &at_open); }, &retried);
    if (a.what == outcome::changed) {
        moved = true;
        failed(url + ": the upstream changed (" + a.why + "); its images must be opened again");
        return false;
    }
    if (a.what != outcome::ok) {
        uint64_t to = from;
        for (const piece& p : pieces)
            to += p.len;
        failed(url + ": bytes " + std::to_string(from) + " to " + std::to_string(to - 1) + ": " +
               a.why);
        return false;
    }
    // Blocks enter the cache only now, after the whole range arrived, since a failed request may
    // leave them partly filled.
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
        cache.put(first + i, blocks[i]);
        out->push_back(blocks[i]);
    }
    return true;
}

void httpsource::landed(const run& r)
{
    {
        std::lock_guard<std::mutex> g(flight);
        for (uint64_t i = r.first; i < r.first + r.count; ++i)
            inflight.erase(i);
    }
    // Wakes all waiters, as they may want different blocks. After a failure they find nothing in
    // the cache and fetch for themselves.
    landing.notify_all();
}

void httpsource::ahead_loop()
{
    std::unique_lock<std::mutex> g(flight);
    for (;;) {
        work.wait(g, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        const run r = queue.front();
        queue.pop_front();
        // The lock is released during the request, so that readers and the other thread can go on.
        g.unlock();
        std::vector<blockcache::block> got;
        try {
            if (!moved && fetch(r.first, r.count, &got))
                ahead += r.count;
        } catch (const std::exception& x) { // the reader that needs it fetches it itself
            failed(url + ": " + x.what());
        }
        // Reached also when the fetch was skipped, failed or threw; otherwise readers of these
        // blocks would wait for ever.
        landed(r);
        g.lock();
    }
}

void httpsource::schedule(uint64_t from)
{
    if (!window || moved)
        return;
    {
        std::lock_guard<std::mutex> g(flight);
        // Only once a whole run is missing (or the end is near), so that
        // requests stay long.
        const uint64_t to = std::min(from + window, nblocks);
        uint64_t missing = 0;
        for (uint64_t i = from; i < to; ++i)
            missing += !inflight.count(i) && !cache.has(i);
        // With 16 blocks ahead of which 3 are missing, nothing is asked for yet; the fourth starts
        // a run. With only 2 blocks left before the end, 2 missing are enough.
        if (missing < std::min<uint64_t>(ahead_run, to - from))
            return;
        for (uint64_t i = from; i < std::min(from + window, nblocks); ++i) {
            if (inflight.count(i) || cache.has(i))
                continue;
            // A new run starts after a gap or when the last is full: missing blocks 10 to 15
            // become runs 10 to 13 and 14 to 15. A run still queued may be extended by a later
            // call.
            if (queue.empty() || queue.back().first + queue.back().count != i ||
                queue.back().count == ahead_run)
                queue.push_back({i, 0});
            ++queue.back().count;
            // Marked when queued, not when the request starts, so a reader waits for the run
            // instead of fetching the block again.
            inflight.insert(i);
        }
    }
    work.notify_one();
}

blockcache::block httpsource::demand(uint64_t i, uint64_t lastb, std::vector<blockcache::block>* got,
                                     uint64_t* gotfrom)
{
    std::unique_lock<std::mutex> g(flight);
    // The cache lookup and the marking below happen under the same hold of the lock, so no other
    // thread can claim block i in between.
    landing.wait(g, [&] { return !inflight.count(i); });
    if (blockcache::block b = cache.find(i))
        return b;
    run r{i, 1};
    // Stops at the first block that is cached or in flight. With nothing cached, i = 3 and lastb =
    // 30, the run covers 3 to 18.
    while (i + r.count <= lastb && r.count < max_blocks && !inflight.count(i + r.count) &&
           !cache.has(i + r.count))
        ++r.count;
    for (uint64_t k = i; k < i + r.count; ++k)
        inflight.insert(k);
    g.unlock();
    bool ok = false;
    try {
        ok = fetch(r.first, r.count, got);
    } catch (...) {
        landed(r); // no block stays in flight for ever
        throw;
    }
    landed(r);
    if (!ok)
        return nullptr;
    misses += r.count;
    *gotfrom = i;
    return (*got)[0];
}

bool httpsource::read(uint64_t offset, void* buf, uint32_t len)
{
    try {
        return copy(offset, static_cast<unsigned char*>(buf), len);
    } catch (const std::exception& x) { // the library's readers never throw
        failed(url + ": " + x.what());
        return false;
    }
}

bool httpsource::copy(uint64_t offset, unsigned char* to, uint32_t len)
{
    // Compared by subtraction, as offset + len could overflow.
    if (moved || offset > at_open.length || at_open.length - offset < len)
        return false;
    if (len == 0)
        return true;
    const uint64_t end = offset + len;
    const uint64_t firstb = offset / block_size, lastb = (end - 1) / block_size;
    // A read counts as sequential when it starts in block 0 or the block before it is cached.
    const bool stream = firstb == 0 || cache.has(firstb - 1);
    std::vector<blockcache::block> got;
    uint64_t gotfrom = 0;
    for (uint64_t i = firstb; i <= lastb; ++i) {
        // Blocks fetched together are held in got, so they serve this read even if the cache drops
        // them meanwhile. Testing i >= gotfrom first keeps the subtraction from wrapping.
        blockcache::block b = i >= gotfrom && i - gotfrom < got.size() ? got[i - gotfrom] : cache.find(i);
        if (!b && !(b = demand(i, lastb, &got, &gotfrom)))
            return false;
        if (stream && i == firstb)
            schedule(lastb + 1);
        const uint64_t start = i * block_size;
        // Clips the block to the read. For 2 MiB from 3 MiB on, block 1 gives its second half to
        // the start of the buffer and block 2 its first half to the rest.
        const uint64_t a = std::max(offset, start), z = std::min(end, start + b->size());
        memcpy(to + (a - offset), b->data() + (a - start), size_t(z - a));
    }
    // Another thread may have found the upstream changed during the copy; the read then fails
    // although the buffer was filled.
    return !moved;
}

} // namespace upstream
