// What an upstream says of its contents in each response (length, ETag,
// Last-Modified), and the check that a ranged response is of the contents
// identified at open.
#ifndef EDITISO_UPSTREAM_VALIDATORS_H
#define EDITISO_UPSTREAM_VALIDATORS_H

#include <cstdint>
#include <string>
#include <vector>

namespace upstream {

struct validators {
    uint64_t length = 0;
    std::string etag;     // as sent, quotes and any W/ kept; "" when none
    std::string modified; // Last-Modified as sent; "" when none

    // True for an ETag that a strong comparison may use (not W/).
    bool strong() const { return !etag.empty() && etag.compare(0, 2, "W/") != 0; }
    // The request headers that make the upstream refuse (412) or answer
    // whole (200) a range of other contents: If-Match with a strong ETag,
    // else If-Unmodified-Since and If-Range with the Last-Modified date;
    // none when there is neither.
    std::vector<std::string> conditions() const;
    // "length:etag:modified".
    std::string identity() const;
    // Empty when a response that says now is of these contents (a
    // validator it leaves out is not held against it), else what differs
    // in words.
    std::string mismatch(const validators& now) const;
};

// The status and validators of one response, taken from its header lines
// as they arrive (a redirect's lines are dropped at the next status line).
class response {
public:
    // Takes one header line, CRLF included or not.
    void line(const std::string& text);

    int status = 0;
    validators seen;     // length from Content-Range's complete length
    bool ranged = false; // a Content-Range "bytes FIRST-LAST/LENGTH" came
    uint64_t first = 0, last = 0;
};

} // namespace upstream

#endif
