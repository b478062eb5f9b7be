/*
 * Formats requests as log lines and writes them to one shared stream. format_line builds a whole
 * line in the caller's string without touching the log; access_log::line then writes and flushes
 * it under the lock, so lines of different threads do not mix. The destructor and reopen close the
 * stream only when it is not standard error.
 */
#include "accesslog.h"

#include <charconv>

namespace editiso {

namespace {

// Appends v quoted, with control bytes, quotes and backslashes escaped, cut
// at 200 bytes.
void append_quoted(boost::string_view v, std::string* out)
{
    static const char hex[] = "0123456789abcdef";
    *out += '"';
    for (char c : v.substr(0, 200)) {
        // The unsigned value keeps bytes from 0x80 up from giving a negative index into hex. A
        // quote becomes \x22; the 200 count input bytes, so the escaped text can reach 800.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
            const char esc[4] = {'\\', 'x', hex[u >> 4], hex[u & 15]};
            out->append(esc, 4);
        } else {
            *out += c;
        }
    }
    *out += '"';
}

void append_number(uint64_t n, std::string* out)
{
    // The largest 64-bit number has 20 digits, so to_chars cannot run out of room.
    char buf[24];
    out->append(buf, size_t(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

void append(boost::string_view v, std::string* out)
{
    out->append(v.data(), v.size());
}

} // namespace

access_log::access_log(std::string p) : path(std::move(p))
{
    reopen();
}

access_log::~access_log()
{
    if (f && f != stderr)
        fclose(f);
}

void access_log::reopen()
{
    if (path.empty()) {
        f = stderr;
        return;
    }
    FILE* n = fopen(path.c_str(), "a");
    if (!n) {
        fprintf(stderr, "editiso: cannot open the access log %s\n", path.c_str());
        return;
    }
    // The new file is opened before the lock is taken, so writers wait only for the swap.
    std::lock_guard<std::mutex> g(lock);
    if (f && f != stderr)
        fclose(f);
    f = n;
}

void access_log::line(const std::string& text)
{
    std::lock_guard<std::mutex> g(lock);
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fflush(f);
    }
}

void format_line(const logged_request& r, std::string* line)
{
    line->clear();
    append(r.when, line);
    *line += ' ';
    append(r.client, line);
    *line += ' ';
    append(r.method, line);
    *line += ' ';
    append_quoted(r.target, line);
    *line += ' ';
    if (!r.ranged)
        *line += '-';
    else
        append_quoted(r.range, line);
    *line += ' ';
    append_number(r.status, line);
    *line += ' ';
    append_number(r.bytes, line);
    *line += ' ';
    // Rounds to tenths in integers: 9.96 ms becomes 100 tenths and prints as 10.0ms, the carry
    // included.
    const uint64_t tenths = uint64_t(r.ms * 10 + 0.5);
    append_number(tenths / 10, line);
    *line += '.';
    *line += char('0' + tenths % 10);
    line->append("ms ");
    append(r.id, line);
    if (r.cut)
        line->append(" cut");
    *line += '\n';
}

} // namespace editiso
