// The access log of the HTTP server: one line a request, to standard
// error or a file that SIGHUP opens again (for log rotation).
#ifndef EDITISO_SERVE_ACCESSLOG_H
#define EDITISO_SERVE_ACCESSLOG_H

#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace editiso {

class access_log {
public:
    // Logs to path ("" for standard error).
    explicit access_log(std::string path);
    ~access_log();
    access_log(const access_log&) = delete;
    access_log& operator=(const access_log&) = delete;

    // Opens the file again; keeps the old one when it cannot.
    void reopen();
    // Writes text (one or more whole lines) at once. Any thread.
    void line(const std::string& text);

private:
    std::string path;
    std::mutex lock;
    FILE* f = nullptr; // guarded by lock
};

// What a line of the access log says about one request.
struct logged_request {
    boost::string_view when;   // the time, as log_clock gives it
    boost::string_view client; // the client's address
    boost::string_view method;
    boost::string_view target;
    bool ranged = false;       // the request had a Range field:
    boost::string_view range;  // its value
    unsigned status = 0;
    uint64_t bytes = 0;        // body bytes sent
    double ms = 0;             // from the head read to the last byte
    boost::string_view id;     // the request id
    bool cut = false;          // the response ended before its last byte
};

// Sets *line to the line of r: time, client, method, quoted target, quoted
// range or "-", status, bytes, duration, id (and "cut"). *line keeps its
// capacity, so that a line made in the same string again allocates nothing.
void format_line(const logged_request& r, std::string* line);

} // namespace editiso

#endif
