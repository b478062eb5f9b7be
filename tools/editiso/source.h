// The reader of files the tools hand to the library: read with pread, so
// that one reader can serve several images (and several threads) at once.
// Bytes held in memory (generated configurations) are dravik::memsrc.
#ifndef EDITISO_SOURCE_H
#define EDITISO_SOURCE_H

#include "editableiso.h"

#include <memory>
#include <string>

namespace editiso {

// A datasrc over a regular file opened read-only. Reads are positioned
// (pread): they share no file offset, so any number of images may use one
// source, from any threads. The size is taken once, at open.
class source final : public dravik::datasrc {
public:
    // Opens path. Returns null, and a one-line reason in *why, when the
    // file cannot be opened or is not a regular file or block device.
    static std::shared_ptr<source> open(const std::string& path, std::string* why);
    ~source();
    source(const source&) = delete;
    source& operator=(const source&) = delete;

    int64_t size() override { return bytes; }
    // Requires offset + len <= size(); false on a short or failed read.
    bool read(uint64_t offset, void* buf, uint32_t len) override;

    const std::string& path() const { return name; }

private:
    source(int fd, int64_t bytes, std::string name);

    int fd;
    int64_t bytes;
    std::string name;
};

} // namespace editiso

#endif
