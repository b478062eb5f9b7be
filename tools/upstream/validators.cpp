/*
 * Holds what identifies a version of the upstream's contents and compares it with later responses.
 * conditions() turns it into request headers, so that the server can refuse a changed file itself;
 * mismatch() checks the answer again on this side. line() builds the response's own validators,
 * one header at a time.
 */
#include "validators.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace upstream {

std::vector<std::string> validators::conditions() const
{
    // If-Match compares strongly, so a weak ETag would never match; the date is used then.
    if (strong())
        return {"If-Match: " + etag};
    if (!modified.empty())
        return {"If-Unmodified-Since: " + modified, "If-Range: " + modified};
    return {};
}

std::string validators::identity() const
{
    return std::to_string(length) + ":" + etag + ":" + modified;
}

std::string validators::mismatch(const validators& now) const
{
    if (now.length != length)
        return "its length is now " + std::to_string(now.length) + " bytes, was " +
               std::to_string(length);
    // A validator missing from the response is no mismatch, but one that appears where none was
    // known is.
    if (!now.etag.empty() && now.etag != etag)
        return "its ETag is now " + now.etag + ", was " + (etag.empty() ? "none" : etag);
    if (!now.modified.empty() && now.modified != modified)
        return "its Last-Modified is now " + now.modified + ", was " +
               (modified.empty() ? "none" : modified);
    return {};
}

namespace {

// The value of header line text when it is the field name (any case), else
// false.
bool field(const std::string& text, const char* name, std::string* value)
{
    const size_t n = strlen(name);
    // The size test comes first, so that text[n] is inside the line.
    if (text.size() <= n || text[n] != ':' || strncasecmp(text.c_str(), name, n) != 0)
        return false;
    const size_t from = text.find_first_not_of(" \t", n + 1);
    const size_t to = text.find_last_not_of(" \t\r\n");
    *value = from == std::string::npos || to < from ? "" : text.substr(from, to - from + 1);
    return true;
}

} // namespace

void response::line(const std::string& text)
{
    std::string v;
    // A status line begins a new response, so headers of a redirect before it must not linger.
    if (text.compare(0, 5, "HTTP/") == 0) {
        *this = response();
        const size_t sp = text.find(' ');
        if (sp != std::string::npos)
            status = atoi(text.c_str() + sp + 1);
    } else if (field(text, "ETag", &v)) {
        seen.etag = v;
    } else if (field(text, "Last-Modified", &v)) {
        seen.modified = v;
    } else if (field(text, "Content-Range", &v)) {
        uint64_t a = 0, b = 0, n = 0;
        char tail = 0;
        // Exactly three conversions are wanted: "bytes 0-0/700" gives a length of 700, an unknown
        // length "*" stops at two, and trailing text makes four.
        ranged = sscanf(v.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64 "%c", &a, &b, &n,
                        &tail) == 3 && a <= b && b < n;
        if (ranged) {
            first = a;
            last = b;
            seen.length = n;
        }
    }
}

} // namespace upstream
