/*
 * Copies a node of the image's tree out to the local file system, checking its name and then
 * branching by kind. Directories recurse through the same entry point, so the name check runs
 * again at every level. File contents pass through a callback that writes them to an open
 * descriptor. The first failure ends the whole walk with 1, and what was already written stays on
 * disk.
 */
#include "extract.h"

#include "write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

// Bytes read from the image per step of a copy.
const size_t copy_step = size_t(8) << 20;

std::string os_error(const std::string& path)
{
    return path + ": " + strerror(errno);
}

// A name the tool may create inside a directory: not empty, not "." or
// "..", and without a slash (or a NUL) that would take it elsewhere.
bool safe_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Makes the file at path for writing (replacing one with force); its fd,
// or -1 with the reason in *why.
int create_file(const std::string& path, bool force, std::string* why)
{
    // Unlinking drops the name itself, so a symbolic link there is replaced and its target left
    // alone. ENOENT only means there was nothing to replace.
    if (force && unlink(path.c_str()) != 0 && errno != ENOENT) {
        *why = os_error(path);
        return -1;
    }
    // O_EXCL refuses any existing name, even a dangling symbolic link, so the open cannot write
    // through a link to another place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        *why = errno == EEXIST ? path + ": exists (--force replaces it)" : os_error(path);
    return fd;
}

int extract_file(dravik::editableimgix2* img, const node& n, const std::string& path, bool force,
                 std::string* why)
{
    const int fd = create_file(path, force, why);
    if (fd < 0)
        return 1;
    int rc = copy_file(img, n, fd, why);
    // close can report a write error that was delayed until now. It counts only when the copy
    // succeeded, so an earlier reason is not overwritten.
    if (::close(fd) != 0 && rc == 0) {
        *why = os_error(path);
        rc = 1;
    }
    // A close error already starts with the path; reasons from the copy may not, and get it here
    // once.
    if (rc != 0 && why->compare(0, path.size(), path) != 0)
        *why = path + ": " + *why;
    return rc;
}

int extract_link(const node& n, const std::string& path, bool force, std::string* why)
{
    if (force && unlink(path.c_str()) != 0 && errno != ENOENT) {
        *why = os_error(path);
        return 1;
    }
    if (symlink(n.target.c_str(), path.c_str()) == 0)
        return 0;
    *why = errno == EEXIST ? path + ": exists (--force replaces it)" : os_error(path);
    return 1;
}

int extract_dir(dravik::editableimgix2* img, const node& n, const std::string& path, bool force,
                std::string* why)
{
    struct stat st;
    // An existing directory is merged into, with or without force. lstat does not follow links, so
    // a symbolic link to a directory is refused.
    if (mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && lstat(path.c_str(), &st) == 0 &&
                                            S_ISDIR(st.st_mode))) {
        *why = errno == EEXIST ? path + ": exists and is not a directory" : os_error(path);
        return 1;
    }
    for (const node& k : list(n.dir))
        if (int rc = extract(img, k, path, force, why))
            return rc;
    return 0;
}

} // namespace

int copy_file(dravik::editableimgix2* img, const node& n, int fd, std::string* why)
{
    const auto put = [fd, why](const unsigned char* p, size_t len) {
        if (write_all(fd, p, len))
            return true;
        *why = std::string("cannot write: ") + strerror(errno);
        return false;
    };
    return read_file(img, n, copy_step, put, why) ? 0 : 1;
}

int extract(dravik::editableimgix2* img, const node& n, const std::string& dir, bool force,
            std::string* why)
{
    if (!safe_name(n.name)) {
        *why = dir + ": the entry named '" + n.name + "' would leave the directory";
        return 1;
    }
    const std::string path = dir + "/" + n.name;
    if (n.isdir())
        return extract_dir(img, n, path, force, why);
    if (n.kind == dravik::ix_symlink)
        return extract_link(n, path, force, why);
    return extract_file(img, n, path, force, why);
}

} // namespace editiso
