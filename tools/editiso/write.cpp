#include "write.h"

#include "progress.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace editiso {

namespace {

typedef std::chrono::steady_clock clock_type;

std::string human(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
    return buf;
}

// The progress of a write: "  42%  480.0 MiB of 1.1 GiB  310.2 MiB/s  0:02 left"
// redrawn a few times a second.
class progress_meter {
public:
    progress_meter(bool on, uint64_t total) : show(on), all(total), start(clock_type::now()), last(start)
    {
        if (on)
            line.reset(new progress_line(stderr, terminal_width()));
    }

    void update(uint64_t done, bool final)
    {
        const clock_type::time_point now = clock_type::now();
        if (!show || (!final && now - last < std::chrono::milliseconds(200)))
            return;
        last = now;
        const double secs = std::chrono::duration<double>(now - start).count();
        const double rate = secs > 0 ? double(done) / secs : 0;
        const long left = rate > 0 ? long(double(all - done) / rate + 0.5) : 0;
        char text[160];
        snprintf(text, sizeof text, "%4u%%  %s of %s  %s/s  %ld:%02ld left",
                 unsigned(all ? done * 100 / all : 100), human(double(done)).c_str(),
                 human(double(all)).c_str(), human(rate).c_str(), left / 60, left % 60);
        line->draw(text);
        if (final)
            line->end();
    }

private:
    bool show;
    uint64_t all;
    std::unique_ptr<progress_line> line; // ends its line when the write ends or fails
    clock_type::time_point start, last;
};


} // namespace

bool write_all(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

int write_image(dravik::editableimg* img, int fd, bool progress, std::string* why)
{
    const uint32_t n = img->lbcnt(), L = img->lbsize();
    if (n == 0 || L == 0) {
        *why = "the library could not size the edited image";
        return 1;
    }
    std::vector<unsigned char> buf(size_t(write_run) * L);
    progress_meter bar(progress, uint64_t(n) * L);
    for (uint32_t lb = 0; lb < n; lb += write_run) {
        const uint32_t k = n - lb < write_run ? n - lb : write_run;
        if (!img->getlbs(lb, k, buf.data())) {
            *why = "reading blocks " + std::to_string(lb) + " to " + std::to_string(lb + k - 1) +
                   " failed (a reader of the source or of an added file failed, or one changed)";
            return 1;
        }
        if (!write_all(fd, buf.data(), size_t(k) * L)) {
            *why = std::string("write failed: ") + strerror(errno);
            return 1;
        }
        bar.update(uint64_t(lb + k) * L, false);
    }
    bar.update(uint64_t(n) * L, true);
    return 0;
}

} // namespace editiso
