/*
 * Opens a local file or block device, fixes its size and identity at that moment, and then serves
 * positioned reads from the one descriptor. The filesource owns the descriptor from construction
 * on and closes it when destroyed; until then open() must close it itself on failure.
 */
#include "filesource.h"

#include "../preadall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace upstream {

std::string file_identity(const std::string& path, const struct stat& st)
{
    return path + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ";";
}

std::shared_ptr<filesource> filesource::open(const std::string& path, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    // Stays -1 for whatever is refused below, which leads to the common close. A block device
    // reports no size in st_size, so its end is found by seeking; this moves the file offset,
    // which pread ignores.
    off_t end = -1;
    if (fstat(fd, &st) != 0)
        *why = path + ": " + std::strerror(errno);
    else if (S_ISBLK(st.st_mode))
        end = lseek(fd, 0, SEEK_END);
    else if (S_ISREG(st.st_mode))
        end = st.st_size;
    else if (S_ISDIR(st.st_mode))
        *why = path + ": is a directory";
    else
        *why = path + ": not a regular file";
    if (end < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<filesource>(new filesource(fd, int64_t(end), path, st));
}

filesource::filesource(int f, int64_t n, std::string p, const struct stat& st)
    : fd(f), bytes(n), name(std::move(p)), id(file_identity(name, st)), mtime(st.st_mtim.tv_sec)
{
}

filesource::~filesource()
{
    ::close(fd);
}

bool filesource::read(uint64_t offset, void* buf, uint32_t len)
{
    return editiso::pread_all(fd, buf, len, offset);
}

} // namespace upstream
