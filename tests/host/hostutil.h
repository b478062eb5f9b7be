// Helpers of the host tests: readers that the library reads through,
// scratch directories, running the ISO tools that master source images and
// read edited ones back, and writing an edited image out for them.
#ifndef EDITABLEISO_TESTS_HOST_HOSTUTIL_H
#define EDITABLEISO_TESTS_HOST_HOSTUTIL_H

#include "editableiso.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace hosttest {

typedef std::vector<unsigned char> bytes;

// The process's allocator as the library's memory hooks.
inline void* EDITABLEISO_CALL mallochook(uint32_t n) { return malloc(n); }
inline void EDITABLEISO_CALL freehook(void* p) { free(p); }

// Installs mallochook and freehook with setmemfuns.
inline void usemalloc() { setmemfuns(mallochook, freehook); }

// Bytes held in memory: the reader that never allocates while it is read,
// and that changes nothing, so that threads may read it at once.
class memsrc final : public dravik::datasrc {
public:
    memsrc() {}
    explicit memsrc(bytes d) : data(std::move(d)) {}
    int64_t size() override { return int64_t(data.size()); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        if (off > data.size() || data.size() - off < len)
            return false;
        if (len != 0)
            memcpy(buf, data.data() + off, len);
        return true;
    }

    bytes data;
};

// A reader of n bytes whose byte at offset o is a function of o, so that
// a block read from the wrong place of the file shows.
class patternsrc final : public dravik::datasrc {
public:
    explicit patternsrc(uint64_t n) : len(n) {}
    int64_t size() override { return int64_t(len); }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (off > len || len - off < n)
            return false;
        unsigned char* p = static_cast<unsigned char*>(buf);
        for (uint32_t i = 0; i < n; ++i)
            p[i] = at(off + i);
        return true;
    }
    static unsigned char at(uint64_t o) { return static_cast<unsigned char>((o >> 11) * 7 + o % 251); }

private:
    uint64_t len;
};

// A reader of n zero bytes.
class zerosrc final : public dravik::datasrc {
public:
    explicit zerosrc(int64_t n) : len(n) {}
    int64_t size() override { return len; }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (off > uint64_t(len) || uint64_t(len) - off < n)
            return false;
        memset(buf, 0, n);
        return true;
    }

private:
    int64_t len;
};

// A file read with pread; size() is its length when opened.
class filesrc final : public dravik::datasrc {
public:
    explicit filesrc(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) {}
    ~filesrc()
    {
        if (fd >= 0)
            close(fd);
    }
    filesrc(const filesrc&) = delete;
    filesrc& operator=(const filesrc&) = delete;

    bool ok() const { return fd >= 0; }
    int64_t size() override
    {
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 ? int64_t(st.st_size) : INT64_MAX;
    }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        unsigned char* p = static_cast<unsigned char*>(buf);
        while (len != 0) {
            ssize_t n = pread(fd, p, len, off_t(off));
            if (n <= 0)
                return false;
            p += n;
            off += uint64_t(n);
            len -= uint32_t(n);
        }
        return true;
    }

private:
    int fd;
};

// Deterministic contents of n bytes, different for every seed.
inline bytes pattern(size_t n, uint32_t seed)
{
    bytes b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

inline uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

inline bool writefile(const std::string& path, const bytes& b)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

inline bytes readfile(const std::string& path)
{
    bytes b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) != 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

// Quotes s for the shell.
inline std::string q(const std::string& s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Runs cmd with the shell, its standard output into *out (when given) and
// its error output discarded; the exit status, or -1.
inline int run(const std::string& cmd, bytes* out = nullptr)
{
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) != 0)
        if (out)
            out->insert(out->end(), buf, buf + n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string text(const bytes& b)
{
    return std::string(b.begin(), b.end());
}

// Whether the program name is on the PATH.
inline bool have(const std::string& name)
{
    return run("command -v " + q(name)) == 0;
}

// A fresh directory under the build tree, removed with everything in it
// when the object goes.
class scratch {
public:
    scratch()
    {
        std::string t = std::string(HOSTTEST_TMPDIR) + "/hostXXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            dir = buf.data();
    }
    ~scratch()
    {
        if (!dir.empty())
            run("rm -rf " + q(dir));
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    std::string path(const std::string& rel) const { return dir + "/" + rel; }

    std::string dir;
};

// Writes the whole edited image to path, a few blocks per getlbs.
inline bool serve(dravik::editableimg* img, const std::string& path)
{
    const uint32_t n = img->lbcnt(), L = img->lbsize(), step = 64;
    if (n == 0)
        return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bytes buf(size_t(step) * L);
    bool ok = true;
    for (uint32_t lb = 0; ok && lb < n; lb += step) {
        const uint32_t k = n - lb < step ? n - lb : step;
        ok = img->getlbs(lb, k, buf.data()) == 1 && fwrite(buf.data(), L, k, f) == k;
    }
    return fclose(f) == 0 && ok;
}

// The whole edited image in memory, or empty on a failed getlbs.
inline bytes served(dravik::editableimg* img)
{
    bytes b(size_t(img->lbcnt()) * img->lbsize());
    if (b.empty() || img->getlbs(0, img->lbcnt(), b.data()) != 1)
        b.clear();
    return b;
}

} // namespace hosttest

#endif
