#include "localtree.h"

#include "editor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>

namespace editiso {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw std::runtime_error(path + ": " + why);
}

std::string os_reason(int e)
{
    return e == ELOOP ? "a loop of symbolic links" : strerror(e);
}

// What an ISO 9660 image gets no entry for, or "".
const char* unsupported(mode_t m)
{
    return S_ISFIFO(m) ? "a FIFO" : S_ISSOCK(m) ? "a socket" : S_ISCHR(m) ? "a character device"
         : S_ISBLK(m) ? "a block device" : "";
}

} // namespace

bool parse_owner(const std::string& text, attr_overrides* o)
{
    static const std::regex form("([0-9]{1,10}):([0-9]{1,10})");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return false;
    const int64_t uid = std::stoll(m[1]), gid = std::stoll(m[2]);
    if (uid > int64_t(UINT32_MAX) || gid > int64_t(UINT32_MAX))
        return false;
    o->uid = uid;
    o->gid = gid;
    return true;
}

bool parse_mode(const std::string& text, int64_t* mode)
{
    static const std::regex form("[0-7]{1,5}");
    if (!std::regex_match(text, form))
        return false;
    const int64_t m = std::stoll(text, nullptr, 8);
    if (m > 07777)
        return false;
    *mode = m;
    return true;
}

bool default_attrs(bool isdir, const attr_overrides& o, dravik::exattrs* out)
{
    const int64_t mode = isdir ? o.dir_mode : o.file_mode;
    out->mode = uint32_t(mode >= 0 ? mode : isdir ? 0555 : 0444);
    out->uid = uint32_t(o.uid >= 0 ? o.uid : 0);
    out->gid = uint32_t(o.gid >= 0 ? o.gid : 0);
    return mode >= 0 || o.uid >= 0;
}

local_entry inspect_local(const std::string& path, bool follow, const attr_overrides& o)
{
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        refuse(path, os_reason(errno));
    local_entry e;
    e.path = path;
    if (*unsupported(st.st_mode))
        refuse(path, std::string(unsupported(st.st_mode)) +
                         ", which editiso does not add (only files, directories and symbolic links)");
    e.kind = S_ISDIR(st.st_mode) ? local_kind::dir : S_ISLNK(st.st_mode) ? local_kind::link
                                                                          : local_kind::file;
    e.date = normalize_date(utc_text(st.st_mtime, "%Y-%m-%dT%H:%M:%SZ"), true);
    if (e.date.empty())
        refuse(path, "its modification time is outside the years 1900 to 2155 that ISO 9660 records");
    const int64_t mode = e.kind == local_kind::dir ? o.dir_mode : e.kind == local_kind::file ? o.file_mode : -1;
    e.attrs.mode = uint32_t(mode >= 0 ? mode : st.st_mode & 07777);
    e.attrs.uid = uint32_t(o.uid >= 0 ? o.uid : st.st_uid);
    e.attrs.gid = uint32_t(o.gid >= 0 ? o.gid : st.st_gid);
    if (e.kind == local_kind::link) {
        std::error_code ec;
        e.target = fs::read_symlink(path, ec).string();
        if (ec)
            refuse(path, ec.message());
        if (e.target.empty())
            refuse(path, "a symbolic link to an empty target");
    }
    return e;
}

std::vector<std::string> local_children(const std::string& dir)
{
    std::error_code ec;
    std::vector<std::string> kids;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        kids.push_back(it->path().string());
    if (ec)
        refuse(dir, ec.message());
    std::sort(kids.begin(), kids.end());
    return kids;
}

} // namespace editiso
