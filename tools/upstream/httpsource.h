// A source read from an http:// or https:// URL by range requests, through
// a block cache shared by every image over it. A read that follows on the
// blocks before it (a stream) has the blocks after it fetched ahead, by a
// thread of the source's own, while the caller goes on. Its validators (length,
// ETag, Last-Modified) are taken at open and every later response must
// match them; an upstream found changed fails every read from then on
// (changed()). A read that cannot be had after the retries fails: it never
// yields bytes that did not come from the upstream as identified.
#ifndef EDITISO_UPSTREAM_HTTPSOURCE_H
#define EDITISO_UPSTREAM_HTTPSOURCE_H

#include "blockcache.h"
#include "fetcher.h"
#include "options.h"
#include "retry.h"
#include "source.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace upstream {

class httpsource final : public source {
public:
    // Bytes of one cache block, the unit of every request.
    static const uint32_t block_size = 2u << 20;
    // Blocks kept fetched ahead of a stream (at most half the cache), in
    // requests of at most ahead_run blocks.
    static const uint32_t readahead = 16, ahead_run = 4;
    // Readahead threads, each with a connection of its own: while one
    // request's bytes arrive, the next is under way.
    static const unsigned ahead_streams = 2;

    // Opens url: one ranged request, which must be answered 206 with the
    // complete length. Returns null and a one-line reason in *why when it
    // cannot be had, or when the server ignores Range (answers 200).
    static std::shared_ptr<httpsource> open(const std::string& url, const options& opt,
                                            std::string* why);
    ~httpsource();
    httpsource(const httpsource&) = delete;
    httpsource& operator=(const httpsource&) = delete;

    int64_t size() override { return int64_t(at_open.length); }
    // Requires offset + len <= size(). False when a block cannot be had
    // after the retries, or once the upstream changed. Safe from several
    // threads at once.
    bool read(uint64_t offset, void* buf, uint32_t len) override;

    const std::string& path() const override { return url; }
    const std::string& identity() const override { return id; }
    time_t modified() const override { return mtime; }
    bool changed() const override { return moved; }
    std::string error() const override;
    std::string stats() const override;

private:
    httpsource(const std::string& url, const options& opt, const validators& v);

    struct run {
        uint64_t first, count;
    };

    // Fetches blocks [first, first + count) in one request (retried) into
    // the cache and *out. False, with the reason kept, when it fails.
    bool fetch(uint64_t first, uint64_t count, std::vector<blockcache::block>* out);
    void failed(const std::string& why);
    // Block i, from the cache (once a fetch of it in flight ends) or
    // fetched now together with the missing blocks after it up to last
    // (all of them in *got from *gotfrom). Null when it cannot be had.
    blockcache::block demand(uint64_t i, uint64_t last, std::vector<blockcache::block>* got,
                             uint64_t* gotfrom);
    // Marks the missing blocks of [from, from + readahead) in flight and
    // hands them to the readahead thread.
    void schedule(uint64_t from);
    // The readahead thread: fetches the runs scheduled until the source
    // goes.
    void ahead_loop();
    void landed(const run& r);
    // read, by exceptions.
    bool copy(uint64_t offset, unsigned char* to, uint32_t len);

    const std::string url;
    const validators at_open;
    const std::string id;
    const time_t mtime;
    backoff retry;
    fetcher net;
    blockcache cache;
    std::atomic<bool> moved{false};
    std::atomic<uint64_t> misses{0}, ahead{0}, retried{0}, failures{0};
    const uint64_t nblocks, window;
    mutable std::mutex lock;
    std::string last; // guarded by lock: the last failure

    std::mutex flight;                    // taken before the cache's lock, never after
    std::condition_variable landing, work;
    std::set<uint64_t> inflight;          // guarded by flight: blocks being fetched
    std::deque<run> queue;                // guarded by flight: runs to fetch ahead
    bool stopping = false;                // guarded by flight
    std::vector<std::thread> ahead_threads; // started last, joined first
};

} // namespace upstream

#endif
