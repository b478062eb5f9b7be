// A source read from an http:// or https:// URL by range requests, through
// a block cache shared by every image over it. Its validators (length,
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
#include <memory>
#include <mutex>
#include <string>

namespace upstream {

class httpsource final : public source {
public:
    // Bytes of one cache block, the unit of every request.
    static const uint32_t block_size = 1u << 20;
    // Blocks read ahead of a read that follows on the one before it.
    static const uint32_t readahead = 8;

    // Opens url: one ranged request, which must be answered 206 with the
    // complete length. Returns null and a one-line reason in *why when it
    // cannot be had, or when the server ignores Range (answers 200).
    static std::shared_ptr<httpsource> open(const std::string& url, const options& opt,
                                            std::string* why);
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

    // Fetches blocks [first, first + count) in one request (retried) into
    // the cache and *out. False, with the reason kept, when it fails.
    bool fetch(uint64_t first, uint64_t count, std::vector<blockcache::block>* out);
    void failed(const std::string& why);

    const std::string url;
    const validators at_open;
    const std::string id;
    const time_t mtime;
    backoff retry;
    fetcher net;
    blockcache cache;
    std::atomic<bool> moved{false};
    std::atomic<uint64_t> misses{0}, ahead{0}, retried{0}, failures{0};
    mutable std::mutex lock;
    std::string last; // guarded by lock: the last failure
};

} // namespace upstream

#endif
