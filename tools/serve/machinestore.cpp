/*
 * Keeps each machine as a NAME.edits file in one directory, with its uploaded files and token
 * under .api/NAME. An upload goes from incoming() to stage(); commit() hard-links the files its
 * edits name into a fresh generation directory, tries the rewritten edits and renames them into
 * place, which is when the change takes effect. recover() must run first, as it makes the work
 * directory for temporary files. recover, stage, commit and remove hold the mutex for their whole
 * run; the helpers they call do not lock, as it cannot be taken twice.
 */
#include "machinestore.h"

#include <openssl/rand.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

const char area[] = "/.api";

std::string errno_text(const std::string& what)
{
    return what + ": " + strerror(errno);
}

// n random bytes from the CSPRNG, as hex digits; "" when it fails.
std::string random_hex(size_t n)
{
    std::vector<unsigned char> b(n);
    if (RAND_bytes(b.data(), int(n)) != 1)
        return "";
    std::string out;
    const char digits[] = "0123456789abcdef";
    for (unsigned char c : b)
        out += digits[c >> 4], out += digits[c & 15];
    return out;
}

bool sync_path(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Syncing a file does not make its directory entry durable; a new or renamed entry needs its
// directory synced as well.
bool sync_dir(const std::string& path)
{
    return sync_path(path, O_RDONLY | O_DIRECTORY);
}

std::string parent_of(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// Makes directory path (its parent exists) unless it is one, and syncs
// the parent's entry. False when it cannot or a non-directory is there.
bool make_dir(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    return mkdir(path.c_str(), 0755) == 0 && sync_dir(parent_of(path));
}

// Makes base/rel's directories under base (which exists), components of
// rel but the last. False when one cannot be made.
bool make_parents(const std::string& base, const std::string& rel)
{
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
        if (!make_dir(base + "/" + rel.substr(0, at)))
            return false;
    return true;
}

int remove_one(const char* path, const struct stat*, int kind, struct FTW*)
{
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

// Removes path and everything under it (symbolic links not followed).
void remove_tree(const std::string& path)
{
    nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Hard-links the file or tree from into to (whose parent exists).
bool link_tree(const std::string& from, const std::string& to)
{
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return false;
    // A name already there counts as linked, because two edits may name the same file, or a file
    // inside a tree linked earlier. A hard link copies no data but needs both names on one file
    // system.
    if (S_ISREG(st.st_mode))
        return link(from.c_str(), to.c_str()) == 0 || errno == EEXIST;
    if (!S_ISDIR(st.st_mode) || !make_dir(to))
        return false;
    DIR* d = opendir(from.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (const dirent* de = readdir(d)) {
        const std::string n = de->d_name;
        if (n != "." && n != "..")
            ok = ok && link_tree(from + "/" + n, to + "/" + n);
    }
    closedir(d);
    return ok && sync_dir(to);
}

bool wants_directory(op k)
{
    return k == op::add_tree || k == op::cloud_init;
}

} // namespace

// Each part between slashes must be non-empty and not begin with a dot, which rules out an
// absolute path, a trailing slash, .. and hidden names. For a/b.cfg the parts start at 0 and 2,
// and the loop ends with parts at 2.
bool valid_file_path(const std::string& path)
{
    if (path.empty() || path.size() > 512)
        return false;
    size_t parts = 0;
    for (size_t at = 0; at <= path.size(); ++parts) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end == at || path[at] == '.')
            return false;
        for (size_t i = at; i < end; ++i) {
            const char c = path[i];
            if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' &&
                c != '+')
                return false;
        }
        at = end + 1;
    }
    return parts <= 16;
}

machinestore::machinestore(std::string d) : dir(std::move(d)) {}

// Closing the descriptor gives up the lock, which tells a later recover() that the work directory
// may go.
machinestore::~machinestore()
{
    if (lock_fd >= 0)
        ::close(lock_fd);
}

// Writes text to path: a temporary file in the store's own directory,
// synced, renamed into place, the directory synced. Returns "" or why.
std::string machinestore::write_atomic(const std::string& path, const std::string& text)
{
    // The work directory lies under dir, so the rename stays on one file system and readers see
    // the old text or the new, not part of it.
    const std::string tmp = work + "/w-" + random_hex(8);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno_text("cannot write " + tmp);
    // Synced before the rename, so that the new name does not reach the disk ahead of its text; a
    // short write counts as a failure.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0 || !sync_dir(parent_of(path))) {
        const std::string why = errno_text("cannot write " + path);
        unlink(tmp.c_str());
        return why;
    }
    return "";
}

std::string machinestore::machine_dir(const std::string& name) const
{
    return dir + area + "/" + name;
}

std::string machinestore::recover()
{
    std::lock_guard<std::mutex> g(lock);
    const std::string in = dir + area + "/.incoming";
    if (!make_dir(dir + area) || !make_dir(in))
        return errno_text("cannot make " + in);
    DIR* d = opendir(in.c_str());
    if (!d)
        return errno_text("cannot read " + in);
    while (const dirent* de = readdir(d)) { // another server's, ended: its lock is free
        const std::string n = de->d_name;
        if (n == "." || n == "..")
            continue;
        const int fd = ::open((in + "/" + n + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
        // A lock still held means a running server, whose directory stays; one that can be taken,
        // or a lock file that cannot be opened, marks leftovers to remove.
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0)
            remove_tree(in + "/" + n);
        if (fd >= 0)
            ::close(fd);
    }
    closedir(d);
    work = in + "/" + random_hex(8);
    if (!make_dir(work))
        return errno_text("cannot make " + work);
    lock_fd = ::open((work + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
        return errno_text("cannot lock " + work + "/.lock");
    return "";
}

std::string machinestore::incoming(std::string* why)
{
    const std::string path = work + "/up-" + random_hex(12);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = errno_text("cannot make " + path);
        return "";
    }
    ::close(fd);
    return path;
}

std::string machinestore::stage(const std::string& name, const std::string& path,
                                const std::string& tmp)
{
    std::lock_guard<std::mutex> g(lock);
    const std::string staged = machine_dir(name) + "/staged";
    // The contents are synced before the file gets its staged name, so a crash cannot leave that
    // name on unfinished data. The rename below replaces an earlier upload of the same path.
    if (!sync_path(tmp, O_RDONLY))
        return errno_text("cannot sync the upload");
    if (!make_dir(machine_dir(name)) || !make_dir(staged) || !make_parents(staged, path))
        return path + ": a file of this machine is in the way";
    if (rename(tmp.c_str(), (staged + "/" + path).c_str()) != 0)
        return errno == EISDIR || errno == ENOTDIR || errno == EEXIST
                   ? path + ": a directory of this machine is in the way"
                   : errno_text("cannot store " + path);
    return sync_dir(parent_of(staged + "/" + path)) ? "" : errno_text("cannot sync " + path);
}

bool machinestore::exists(const std::string& name) const
{
    struct stat st;
    return lstat((dir + "/" + name + ".edits").c_str(), &st) == 0;
}

std::string machinestore::token(const std::string& name) const
{
    char buf[80];
    const int fd = ::open((machine_dir(name) + "/token").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return "";
    // The buffer is longer than a token so that an oversized file shows: anything but exactly 64
    // bytes, the hex digits of 32 random ones, reads as no token.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n == 64 ? std::string(buf, 64) : std::string();
}

std::string machinestore::write_token(const std::string& name)
{
    const std::string t = random_hex(32);
    if (t.empty())
        return "cannot make a token: the random generator failed";
    if (!make_dir(machine_dir(name)))
        return errno_text("cannot make " + machine_dir(name));
    return write_atomic(machine_dir(name) + "/token", t);
}

// The generation directory ("g-HEX") the committed edits of name read
// their files from, or "" when they read none.
std::string machinestore::current_generation(const std::string& name) const
{
    plan p;
    try {
        read_edits_file(dir + "/" + name + ".edits", p);
    } catch (const std::exception&) {
        return "";
    }
    // For machine web this is .api/web/g-, and the 24 below is the hex length of the 12 random
    // bytes link_generation draws. Stepping back two characters from the prefix's end keeps the g-
    // in the 26 returned. The first match decides, since commit puts the files of one set of edits
    // in one generation.
    const std::string prefix = std::string(area + 1) + "/" + name + "/g-";
    const size_t at = dir.size() + 1; // after the edits file's directory
    for (const edit& e : p.edits)
        if (e.local.size() >= at + prefix.size() + 24 &&
            e.local.compare(at, prefix.size(), prefix) == 0)
            return e.local.substr(at + prefix.size() - 2, 2 + 24);
    return "";
}

// Links every local file of body into a new generation of name: the
// staged one where there is one, else the committed one. Returns "" with
// *gen, or why (a file missing, or of the wrong kind).
std::string machinestore::link_generation(const std::string& name, const plan& body,
                                          std::string* gen)
{
    const std::string base = machine_dir(name);
    const std::string current = current_generation(name);
    *gen = "g-" + random_hex(12);
    // A fresh directory leaves the committed generation untouched, so the edits in force keep
    // their files if this attempt fails.
    const std::string to = base + "/" + *gen;
    if (!make_dir(base) || !make_dir(to))
        return errno_text("cannot make " + to);
    for (const edit& e : body.edits) {
        if (e.local.empty())
            continue;
        // A staged upload wins over the committed file of the same path, so a machine can replace
        // one file and keep the rest without sending them again.
        std::string from = base + "/staged/" + e.local;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0 && !current.empty())
            from = base + "/" + current + "/" + e.local;
        if (lstat(from.c_str(), &st) != 0)
            return e.local + ": no such file was uploaded for this machine";
        if (wants_directory(e.kind) != S_ISDIR(st.st_mode))
            return e.local + (S_ISDIR(st.st_mode) ? ": a directory, where " : ": a file, where ") +
                   edit_option(e) + " takes " + (wants_directory(e.kind) ? "a directory" : "a file");
        if (!make_parents(to, e.local) || !link_tree(from, to + "/" + e.local))
            return errno_text("cannot link " + e.local);
    }
    return sync_dir(to) ? "" : errno_text("cannot sync " + to);
}

// Returns 0, 400 for text or paths it does not accept, 409 for a file absent or of the wrong kind,
// 422 when trial refuses the edits, or 500 when storing fails. A failure once linking has begun
// removes the new generation and keeps the staged files for another try.
int machinestore::commit(const std::string& name, const std::string& text,
                         const std::function<int(const std::string&, std::string*)>& trial,
                         bool* created, std::string* why)
{
    std::lock_guard<std::mutex> g(lock);
    plan body;
    try {
        read_edits_text(text, "edits", "", body);
    } catch (const CLI::ParseError& e) {
        *why = e.what();
        return 400;
    }
    for (const edit& e : body.edits)
        if (!e.local.empty() && !valid_file_path(e.local)) {
            *why = edit_option(e) + " " + edit_value(e) + ": " + e.local +
                   " is not a file of this machine (a relative path of a file uploaded for it)";
            return 400;
        }
    *created = !exists(name);
    // A token already there survives a new commit of an existing machine; a new machine gets a
    // fresh one even if an old token file is left.
    if (*created || token(name).empty())
        if (!(*why = write_token(name)).empty())
            return 500;
    std::string gen;
    if (!(*why = link_generation(name, body, &gen)).empty()) {
        remove_tree(machine_dir(name) + "/" + gen);
        // The two phrases come from link_generation's messages, so rewording them there would turn
        // a 409 into a 500.
        return why->find(": no such file") != std::string::npos ||
                       why->find(", where ") != std::string::npos
                   ? 409
                   : 500;
    }
    std::string out = "# made by the machine API; its files are under .api/" + name + "/" + gen + "\n";
    if (!body.source.empty())
        out += "source " + body.source + "\n";
    if (body.raw_names)
        out += "raw-names\n";
    // Each local path is rewritten relative to dir, where the edits file lies: x.cfg of machine
    // web becomes .api/web/, the generation, then /x.cfg.
    for (edit e : body.edits) {
        if (!e.local.empty())
            e.local = std::string(area + 1) + "/" + name + "/" + gen + "/" + e.local;
        out += edits_line(e) + "\n";
    }
    int rc = 0;
    // trial gets the final text with its files already linked, and the edits file is replaced only
    // once it returns 0.
    if (trial(out, why) != 0)
        rc = 422;
    else if (!(*why = write_atomic(dir + "/" + name + ".edits", out)).empty())
        rc = 500;
    if (rc != 0) {
        remove_tree(machine_dir(name) + "/" + gen);
        return rc;
    }
    // Committed: the staged files and the older generations go.
    remove_tree(machine_dir(name) + "/staged");
    // The token and the new generation stay; the next commit takes files not uploaded again from
    // that generation. If the directory cannot be opened, the older ones are left and the commit
    // still succeeds.
    DIR* d = opendir(machine_dir(name).c_str());
    while (const dirent* de = d ? readdir(d) : nullptr) {
        const std::string n = de->d_name;
        if (n.compare(0, 2, "g-") == 0 && n != gen)
            remove_tree(machine_dir(name) + "/" + n);
    }
    if (d)
        closedir(d);
    sync_dir(machine_dir(name));
    return 0;
}

int machinestore::remove(const std::string& name, std::string* why)
{
    std::lock_guard<std::mutex> g(lock);
    struct stat st;
    // Staged files without edits count as a machine here, so an upload that was not committed can
    // be removed.
    const bool files = lstat(machine_dir(name).c_str(), &st) == 0;
    if (!exists(name) && !files)
        return 404;
    // The edits go first and their removal is synced, so a crash before the files go leaves unused
    // files, not edits that name missing ones; a second remove() then clears them.
    if (exists(name) && (unlink((dir + "/" + name + ".edits").c_str()) != 0 || !sync_dir(dir))) {
        *why = errno_text("cannot remove the edits of " + name);
        return 500;
    }
    remove_tree(machine_dir(name));
    sync_dir(dir + area);
    return 0;
}

} // namespace editiso
