// A local file that an edit adds, read on demand: opened without blocking
// and examined once when the edit is made (a regular file only: a FIFO or a
// device is refused, never read), then given a descriptor only while it is
// read, from the process's bounded cache of descriptors, so that an image
// of any number of added files is served under a small descriptor limit.
// Each read checks that the file is still the one examined (device, inode,
// size, modification time) and fails when it is not: a changed input never
// yields bytes of another version.
#ifndef EDITABLEISO_TOOLS_LOCALFILE_H
#define EDITABLEISO_TOOLS_LOCALFILE_H

#include "editableiso.h"
#include "preadall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace editiso {

// One descriptor, closed with its last holder.
class fdholder {
public:
    explicit fdholder(int f) : fd(f) {}
    ~fdholder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    fdholder(const fdholder&) = delete;
    fdholder& operator=(const fdholder&) = delete;

    const int fd;
};

// The descriptors of the local files being read, at most limit open at
// once (the least recently used closed first; a reader holding one keeps
// it until its read ends).
class fdcache {
public:
    // The process's cache: descriptors are a process's resource.
    static fdcache& process()
    {
        static fdcache the(256);
        return the;
    }
    explicit fdcache(size_t n) : limit(n) {}
    fdcache(const fdcache&) = delete;
    fdcache& operator=(const fdcache&) = delete;

    // The descriptor of key, opened by opener (which returns -1 when it
    // cannot) when it is not open. Null when opener fails.
    template <class Opener> std::shared_ptr<fdholder> get(const void* key, Opener opener)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = open.find(key);
        if (it != open.end()) {
            order.splice(order.begin(), order, it->second.second);
            return it->second.first;
        }
        const int fd = opener();
        if (fd < 0)
            return nullptr;
        while (open.size() >= limit) {
            open.erase(order.back());
            order.pop_back();
        }
        order.push_front(key);
        auto h = std::make_shared<fdholder>(fd);
        open.emplace(key, std::make_pair(h, order.begin()));
        return h;
    }
    // Forgets key's descriptor (closed once no read holds it).
    void drop(const void* key)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = open.find(key);
        if (it == open.end())
            return;
        order.erase(it->second.second);
        open.erase(it);
    }

private:
    const size_t limit;
    std::mutex lock;
    std::list<const void*> order; // guarded by lock: most recently used first
    std::unordered_map<const void*, std::pair<std::shared_ptr<fdholder>,
                                              std::list<const void*>::iterator>>
        open; // guarded by lock
};

class localfile final : public dravik::datasrc {
public:
    // Examines path without blocking. Returns null, and a one-line reason
    // in *why, when it cannot be opened or is not a regular file.
    static std::shared_ptr<localfile> open(const std::string& path, std::string* why)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            *why = path + ": " + std::strerror(errno);
            return nullptr;
        }
        struct stat st;
        const int rc = fstat(fd, &st);
        ::close(fd);
        if (rc != 0) {
            *why = path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (S_ISDIR(st.st_mode)) {
            *why = path + ": is a directory";
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = path + ": not a regular file";
            return nullptr;
        }
        return std::shared_ptr<localfile>(new localfile(path, st));
    }
    ~localfile() { fdcache::process().drop(this); }
    localfile(const localfile&) = delete;
    localfile& operator=(const localfile&) = delete;

    int64_t size() override { return int64_t(was.st_size); }
    // Requires offset + len <= size(); false on a short or failed read, or
    // when the file is no longer the one examined.
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        std::shared_ptr<fdholder> h = fdcache::process().get(this, [this] { return reopen(); });
        if (!h)
            return false;
        return pread_all(h->fd, buf, len, offset) && same(h->fd);
    }

private:
    localfile(std::string p, const struct stat& st) : path(std::move(p)), was(st) {}

    // True when fd is still the file examined, unchanged.
    bool same(int fd) const
    {
        struct stat st;
        return fstat(fd, &st) == 0 && st.st_dev == was.st_dev && st.st_ino == was.st_ino &&
               st.st_size == was.st_size && st.st_mtim.tv_sec == was.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
    }
    int reopen() const
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 && !same(fd)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string path;
    struct stat was;
};

} // namespace editiso

#endif
