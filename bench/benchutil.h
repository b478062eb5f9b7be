// What every benchmark host shares: the clock, malloc-backed memory hooks
// (counting ones too), a pread source and elapsed seconds.
#ifndef EDITABLEISO_BENCH_BENCHUTIL_H
#define EDITABLEISO_BENCH_BENCHUTIL_H

#include "editableiso.h"

#include <chrono>
#include <fcntl.h>
#include <map>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

namespace bench {

using clk = std::chrono::steady_clock;

// Memory hooks over the process's allocator.
inline void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
inline void EDITABLEISO_CALL hostfree(void* p) { free(p); }

// What the library holds through the counting hooks: bytes and blocks,
// while counting is set (the hooks count from their installation on).
struct counts {
    long long bytes = 0, live = 0;
    std::map<void*, uint32_t> sizes;
    bool counting = true;
};
inline counts& hooks()
{
    static counts c;
    return c;
}

// Memory hooks over the process's allocator that keep counts().
inline void* EDITABLEISO_CALL countalloc(uint32_t n)
{
    void* p = malloc(n ? n : 1);
    counts& h = hooks();
    if (p && h.counting) {
        h.bytes += n;
        ++h.live;
        h.sizes[p] = n;
    }
    return p;
}

inline void EDITABLEISO_CALL countfree(void* p)
{
    counts& h = hooks();
    std::map<void*, uint32_t>::iterator it = h.sizes.find(p);
    if (it != h.sizes.end()) {
        h.bytes -= it->second;
        --h.live;
        h.sizes.erase(it);
    }
    free(p);
}

// The source read with pread, as a server reads an image file.
class preadsrc final : public dravik::datasrc {
public:
    explicit preadsrc(const char* path) : fd(open(path, O_RDONLY)) {}
    ~preadsrc() { close(fd); }
    int64_t size() override { return fd < 0 ? INT64_MAX : int64_t(lseek(fd, 0, SEEK_END)); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        return pread(fd, buf, len, off_t(off)) == ssize_t(len);
    }

private:
    int fd;
};

// A buffer of n bytes at a page boundary, like the one a server reads into
// (and that the library fills): the same for both sides of a ratio.
class pagebuf {
public:
    explicit pagebuf(size_t n) : p(static_cast<unsigned char*>(aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {}
    ~pagebuf() { free(p); }
    pagebuf(const pagebuf&) = delete;
    pagebuf& operator=(const pagebuf&) = delete;
    unsigned char* data() const { return p; }

private:
    unsigned char* p;
};

// Returns the seconds elapsed since a.
inline double seconds(clk::time_point a)
{
    return std::chrono::duration<double>(clk::now() - a).count();
}

} // namespace bench

#endif
