// Reading a descriptor exactly: pread until every byte asked for is had.
#ifndef EDITABLEISO_TOOLS_PREADALL_H
#define EDITABLEISO_TOOLS_PREADALL_H

#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace editiso {

// Reads len bytes at offset of fd into buf, retrying interrupted and short
// reads. Returns true when all of them were read; false on an error or when
// the file ends first (buf then holds what was read). Throws nothing.
inline bool pread_all(int fd, void* buf, uint32_t len, uint64_t offset)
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

#endif
