/*
 * Counts answered requests by status in an array of atomics and renders these and the other
 * counters as Prometheus text. Each counter is loaded separately without a lock, so one page may
 * mix slightly different moments.
 */
#include "metrics.h"

namespace editiso {

void metrics::request(unsigned status)
{
    // Codes outside 100 to 599 share slot 0, which keeps the index within the array: 404 goes to
    // slot 404, 99 and 600 to slot 0.
    ++by_status[status >= 100 && status < statuses ? status : 0];
}

namespace {

// The help text is written unescaped, so it must hold no newline or backslash.
void line(std::string* out, const char* name, const char* type, const char* help, uint64_t v)
{
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
            name + " " + std::to_string(v) + "\n";
}

} // namespace

std::string metrics::text(size_t open_images, uint64_t library_bytes)
{
    std::string out = "# HELP editiso_requests_total Requests answered, by status.\n"
                      "# TYPE editiso_requests_total counter\n";
    // Statuses never counted get no line; slot 0 appears as status="0".
    for (unsigned st = 0; st < statuses; ++st)
        if (const uint64_t n = by_status[st].load())
            out += "editiso_requests_total{status=\"" + std::to_string(st) + "\"} " +
                   std::to_string(n) + "\n";
    line(&out, "editiso_bytes_sent_total", "counter", "Body bytes sent.", bytes_sent);
    line(&out, "editiso_connections", "gauge", "Connections open.", uint64_t(connections.load()));
    line(&out, "editiso_connections_refused_total", "counter",
         "Connections closed at once: over the per-client or the global cap.", refused_connections);
    line(&out, "editiso_tls_handshake_failures_total", "counter",
         "TLS handshakes that failed or did not end within the head timeout.", tls_failures);
    line(&out, "editiso_open_images", "gauge", "Edited images open.", open_images);
    line(&out, "editiso_library_bytes", "gauge", "Memory the library holds.", library_bytes);
    line(&out, "editiso_image_opens_total", "counter", "Images opened.", opens);
    line(&out, "editiso_image_evictions_total", "counter", "Idle images closed to make room.",
         evictions);
    line(&out, "editiso_input_changes_total", "counter",
         "Images closed because an input changed or went away.", input_changes);
    // Written out here because line() takes only whole numbers: 1500000000 ns becomes 1.500000,
    // and less than half a microsecond shows as 0.000000.
    out += "# HELP editiso_library_read_seconds_total Time spent reading from the library.\n"
           "# TYPE editiso_library_read_seconds_total counter\n"
           "editiso_library_read_seconds_total " +
           std::to_string(double(read_ns.load()) / 1e9) + "\n";
    line(&out, "editiso_source_bytes_read_total", "counter", "Bytes read from the source.",
         source_bytes);
    return out;
}

} // namespace editiso
