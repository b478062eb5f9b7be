// Dates as the HTTP server writes them.
#ifndef EDITISO_SERVE_HTTPDATE_H
#define EDITISO_SERVE_HTTPDATE_H

#include <ctime>
#include <string>

namespace editiso {

// t as an HTTP-date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(time_t t);

// The time now as the access log writes it (2026-01-01T00:00:00Z),
// formatted once a second: each caller keeps its own.
class log_clock {
public:
    log_clock() = default;
    log_clock(const log_clock&) = delete;
    log_clock& operator=(const log_clock&) = delete;

    // The text of this second; valid until the next call.
    const std::string& now();

private:
    time_t second = -1;
    std::string text;
};

} // namespace editiso

#endif
