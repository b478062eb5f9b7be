#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

// The temporary file being written, for the signal handlers: they may only
// read a plain buffer.
char pending[4096];

extern "C" void remove_pending(int sig)
{
    if (pending[0] != '\0')
        unlink(pending);
    signal(sig, SIG_DFL);
    raise(sig);
}

void set_pending(const std::string& path)
{
    const size_t n = path.size() < sizeof pending ? path.size() : 0;
    memcpy(pending, path.data(), n);
    pending[n] = '\0';
}

bool same_inode(const std::string& a, const struct stat& b)
{
    struct stat sa;
    return stat(a.c_str(), &sa) == 0 && sa.st_dev == b.st_dev && sa.st_ino == b.st_ino;
}

// The file under dir that out is, or "".
std::string under(const std::string& dir, const struct stat& out)
{
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (same_inode(it->path().string(), out))
            return it->path().string();
    return "";
}

} // namespace

std::string input_at(const std::string& path, const std::string& src, const plan& p)
{
    struct stat out;
    if (stat(path.c_str(), &out) != 0)
        return "";
    if (same_inode(src, out))
        return src;
    for (const std::string& f : p.edits_files)
        if (same_inode(f, out))
            return f;
    for (const edit& e : p.edits) {
        if (e.local.empty())
            continue;
        if (same_inode(e.local, out))
            return e.local;
        struct stat st;
        if (stat(e.local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string f = under(e.local, out);
            if (!f.empty())
                return f;
        }
    }
    return "";
}

int output::open(const std::string& path, std::string* why)
{
    target = path;
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) { // a device, a pipe: in place
        descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor < 0)
            return *why = std::string("cannot open it: ") + strerror(errno), 1;
        return 0;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string t = dir + "." + name + ".XXXXXX";
    set_pending("");
    signal(SIGINT, remove_pending);
    signal(SIGTERM, remove_pending);
    descriptor = mkostemp(&t[0], O_CLOEXEC);
    if (descriptor < 0)
        return *why = std::string("cannot create a file beside it: ") + strerror(errno), 1;
    temp = t;
    set_pending(temp);
    // The mode a new file gets (0644 less the umask), or the one it had.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0644 & ~mask;
    }
    if (fchmod(descriptor, mode) != 0)
        return *why = std::string("cannot set the mode: ") + strerror(errno), 1;
    return 0;
}

int output::commit(std::string* why)
{
    const int fd = descriptor;
    descriptor = -1;
    if (temp.empty()) {
        if (::close(fd) != 0)
            return *why = std::string("write failed: ") + strerror(errno), 1;
        return 0;
    }
    if (fsync(fd) != 0 || ::close(fd) != 0)
        return *why = std::string("write failed: ") + strerror(errno), 1;
    if (rename(temp.c_str(), target.c_str()) != 0)
        return *why = std::string("cannot rename the written image over it: ") + strerror(errno), 1;
    temp.clear();
    set_pending("");
    return 0;
}

output::~output()
{
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temp.empty()) {
        unlink(temp.c_str());
        set_pending("");
    }
}

} // namespace editiso
