#include "httpsource.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace upstream {

namespace {

// At most this many blocks in one request.
const uint64_t max_blocks = 32;

} // namespace

std::shared_ptr<httpsource> httpsource::open(const std::string& url, const options& opt,
                                             std::string* why)
{
    fetcher probe(url, opt);
    unsigned char first;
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

httpsource::httpsource(const std::string& u, const options& opt, const validators& v)
    : url(u), at_open(v), id(u + ":" + v.identity() + ";"),
      mtime(v.modified.empty() ? 0 : std::max<time_t>(curl_getdate(v.modified.c_str(), nullptr), 0)),
      retry(opt.retries), net(u, opt), cache(opt.cache_bytes)
{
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

bool httpsource::fetch(uint64_t first, uint64_t count, std::vector<blockcache::block>* out)
{
    std::vector<std::shared_ptr<std::vector<unsigned char>>> blocks;
    std::vector<piece> pieces;
    for (uint64_t i = first; i < first + count; ++i) {
        const uint64_t start = i * block_size;
        blocks.push_back(std::make_shared<std::vector<unsigned char>>(
            size_t(std::min<uint64_t>(block_size, at_open.length - start))));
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
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
        cache.put(first + i, blocks[i]);
        out->push_back(blocks[i]);
    }
    return true;
}

bool httpsource::read(uint64_t offset, void* buf, uint32_t len)
{
    if (moved || offset > at_open.length || at_open.length - offset < len)
        return false;
    if (len == 0)
        return true;
    unsigned char* to = static_cast<unsigned char*>(buf);
    const uint64_t end = offset + len;
    const uint64_t firstb = offset / block_size, lastb = (end - 1) / block_size;
    const uint64_t nblocks = (at_open.length + block_size - 1) / block_size;
    std::vector<blockcache::block> got;
    uint64_t gotfrom = 0;
    for (uint64_t i = firstb; i <= lastb; ++i) {
        blockcache::block b = i >= gotfrom && i - gotfrom < got.size() ? got[i - gotfrom] : cache.find(i);
        if (!b) {
            uint64_t n = 1;
            while (i + n <= lastb && n < max_blocks && !cache.has(i + n))
                ++n;
            const uint64_t asked = n;
            if (i + n > lastb && i > 0 && cache.has(i - 1)) // a stream: read on ahead
                while (n < asked + readahead && n < max_blocks && i + n < nblocks && !cache.has(i + n))
                    ++n;
            if (!fetch(i, n, &got))
                return false;
            misses += asked;
            ahead += n - asked;
            gotfrom = i;
            b = got[0];
        }
        const uint64_t start = i * block_size;
        const uint64_t a = std::max(offset, start), z = std::min(end, start + b->size());
        memcpy(to + (a - offset), b->data() + (a - start), size_t(z - a));
    }
    return true;
}

} // namespace upstream
