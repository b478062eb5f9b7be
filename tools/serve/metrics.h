// What the HTTP server counts, shown at /metrics in Prometheus' text
// format. Every counter may be raised from any thread.
#ifndef EDITISO_SERVE_METRICS_H
#define EDITISO_SERVE_METRICS_H

#include <atomic>
#include <cstdint>
#include <string>

namespace editiso {

class metrics {
public:
    metrics() = default;
    metrics(const metrics&) = delete;
    metrics& operator=(const metrics&) = delete;

    // Counts one answered request of the given status.
    void request(unsigned status);

    std::atomic<uint64_t> bytes_sent{0};
    std::atomic<int64_t> connections{0};      // open now
    std::atomic<uint64_t> refused_connections{0};
    std::atomic<uint64_t> tls_failures{0};    // TLS handshakes failed or timed out
    std::atomic<uint64_t> opens{0};           // images opened
    std::atomic<uint64_t> evictions{0};       // idle images closed to make room
    std::atomic<uint64_t> input_changes{0};   // images closed because an input changed
    std::atomic<uint64_t> read_ns{0};         // time spent in the library's reads
    std::atomic<uint64_t> source_bytes{0};    // bytes read from the source

    // The text of /metrics, with open_images (a gauge the pool knows).
    std::string text(size_t open_images, uint64_t library_bytes);

private:
    static const unsigned statuses = 600;            // 100 to 599; other codes count as 0
    std::atomic<uint64_t> by_status[statuses] = {}; // requests by status
};

} // namespace editiso

#endif
