#include "source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

std::shared_ptr<source> source::open(const std::string& path, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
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
    return std::shared_ptr<source>(new source(fd, int64_t(end), path));
}

source::source(int f, int64_t n, std::string p) : fd(f), bytes(n), name(std::move(p)) {}

source::~source()
{
    ::close(fd);
}

bool source::read(uint64_t offset, void* buf, uint32_t len)
{
    char* at = static_cast<char*>(buf);
    while (len > 0) {
        const ssize_t n = pread(fd, at, len, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        offset += uint64_t(n);
        len -= uint32_t(n);
    }
    return true;
}

} // namespace editiso
