// Ranged GETs of one URL over libcurl: keep-alive connections reused (a
// small pool of handles, one per thread at a time), redirects followed
// (http and https only), the system's CA store or a given bundle, and a
// deadline on every wait. Each response is checked against the validators
// the caller holds before a byte of it is taken.
#ifndef EDITISO_UPSTREAM_FETCHER_H
#define EDITISO_UPSTREAM_FETCHER_H

#include "options.h"
#include "validators.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace upstream {

enum class outcome {
    ok,
    changed,       // the contents differ from the validators given
    ignores_range, // the upstream answered a ranged GET whole (200)
    transient,     // worth another attempt: no connection, a timeout, a cut, 5xx
    failed,        // any other answer (404, a TLS failure, ...)
};

struct answer {
    outcome what = outcome::failed;
    std::string why; // in words, when not ok
    validators seen; // what the response said
};

// Where the bytes of one response go: consecutive pieces of memory.
struct piece {
    unsigned char* at;
    size_t len;
};

class fetcher {
public:
    fetcher(std::string url, const options& opt);
    ~fetcher();
    fetcher(const fetcher&) = delete;
    fetcher& operator=(const fetcher&) = delete;

    // GETs the bytes from first on that fill into, whole, with the
    // conditions of v (none when v is null: the first request). Returns ok
    // only when the answer is 206 for exactly that range of the contents v
    // describes (any length when v is null) and every byte arrived; the
    // pieces may hold part of a body otherwise. Safe from several threads.
    answer get(uint64_t first, const std::vector<piece>& into, const validators* v);

    // Requests sent so far (attempts, not retries counted apart).
    uint64_t requests();

private:
    void* take();
    void give(void* handle);

    const std::string url;
    const options opt;
    std::mutex lock;
    std::vector<void*> idle; // guarded by lock: handles with their connections
    uint64_t sent = 0;       // guarded by lock
};

} // namespace upstream

#endif
