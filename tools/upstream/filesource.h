// The reader of local files the tools hand to the library: read with
// pread, so that one reader can serve several images (and several threads)
// at once.
#ifndef EDITISO_UPSTREAM_FILESOURCE_H
#define EDITISO_UPSTREAM_FILESOURCE_H

#include "source.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace upstream {

// What identifies the contents of the file at path as st describes it:
// "path:device:inode:size:mtime;".
std::string file_identity(const std::string& path, const struct stat& st);

// A source over a regular file or block device opened read-only. Reads
// are positioned (pread): they share no file offset. The size and the
// identity are taken once, at open; a file must not change while it is
// read (changed() stays false).
class filesource final : public source {
public:
    // Opens path. Returns null, and a one-line reason in *why, when the
    // file cannot be opened or is not a regular file or block device.
    static std::shared_ptr<filesource> open(const std::string& path, std::string* why);
    ~filesource();
    filesource(const filesource&) = delete;
    filesource& operator=(const filesource&) = delete;

    int64_t size() override { return bytes; }
    // Requires offset + len <= size(); false on a short or failed read.
    bool read(uint64_t offset, void* buf, uint32_t len) override;

    const std::string& path() const override { return name; }
    const std::string& identity() const override { return id; }
    time_t modified() const override { return mtime; }
    bool changed() const override { return false; }
    std::string error() const override { return {}; }
    std::string stats() const override { return {}; }

private:
    filesource(int fd, int64_t bytes, std::string name, const struct stat& st);

    int fd;
    int64_t bytes;
    std::string name, id;
    time_t mtime;
};

} // namespace upstream

#endif
