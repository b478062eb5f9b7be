// A datasrc over a file or over bytes in memory, for the hosts and tests.
#ifndef EDITABLEISO_TOOLS_FILESRC_H
#define EDITABLEISO_TOOLS_FILESRC_H

#include "editableiso.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace dravik {

// Reads a file with pread-like semantics; size() is the file's length.
class filesrc final : public datasrc {
public:
    explicit filesrc(const std::string& path) : f(fopen(path.c_str(), "rb")) {}
    ~filesrc()
    {
        if (f)
            fclose(f);
    }
    filesrc(const filesrc&) = delete;
    filesrc& operator=(const filesrc&) = delete;

    bool ok() const { return f != nullptr; }
    int64_t size() override
    {
        if (!f || fseeko(f, 0, SEEK_END) != 0)
            return INT64_MAX;
        return int64_t(ftello(f));
    }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        return f && fseeko(f, off_t(offset), SEEK_SET) == 0 && fread(buf, 1, len, f) == len;
    }

private:
    FILE* f;
};

// Serves bytes held in memory.
class memsrc final : public datasrc {
public:
    explicit memsrc(std::vector<unsigned char> d) : data(std::move(d)) {}
    int64_t size() override { return int64_t(data.size()); }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        if (offset > data.size() || data.size() - offset < len)
            return false;
        if (len)
            memcpy(buf, data.data() + offset, len);
        return true;
    }

    std::vector<unsigned char> data;
};

} // namespace dravik

#endif
