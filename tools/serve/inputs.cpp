#include "inputs.h"

#include "open.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

// FNV-1a, 64 bits.
uint64_t fnv(const std::string& s)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// The identity of path into buf (device:inode:size:seconds.nanoseconds of
// its modification, or "missing"); returns its length. Nothing allocated:
// every response checks its inputs this way.
const size_t id_room = 128;
size_t format_id(const std::string& path, char (&buf)[id_room], time_t* newest)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        static const char missing[] = "missing";
        memcpy(buf, missing, sizeof missing - 1);
        return sizeof missing - 1;
    }
    if (newest)
        *newest = std::max(*newest, st.st_mtim.tv_sec);
    char* at = buf;
    char* const end = buf + id_room;
    auto put = [&](auto v, char after) { // as std::to_string writes v
        at = std::to_chars(at, end, v).ptr;
        if (after)
            *at++ = after;
    };
    put(st.st_dev, ':');
    put(st.st_ino, ':');
    put(st.st_size, ':');
    put(st.st_mtim.tv_sec, '.');
    put(st.st_mtim.tv_nsec, 0);
    return size_t(at - buf);
}

std::string id_of(const std::string& path, time_t* newest)
{
    char buf[id_room];
    return std::string(buf, format_id(path, buf, newest));
}

// True when path's identity is still id.
bool same_id(const std::string& path, const std::string& id)
{
    char buf[id_room];
    const size_t n = format_id(path, buf, nullptr);
    return n == id.size() && memcmp(buf, id.data(), n) == 0;
}

// Appends path and, when it is a directory, every entry under it (sorted,
// so that the identity does not depend on the directory's order).
void add_tree(const std::string& path, std::vector<stamp>* out, time_t* newest)
{
    out->push_back({path, id_of(path, newest)});
    DIR* d = opendir(path.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (const dirent* de = readdir(d))
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        add_tree(path + "/" + n, out, newest);
}

bool takes_tree(op k)
{
    return k == op::add_tree || k == op::cloud_init;
}

// path examined without blocking: "" when it is a regular file (or a
// directory, when dir_ok), else why not.
std::string examine(const std::string& path, bool dir_ok)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return path + ": " + strerror(errno);
    struct stat st;
    const int rc = fstat(fd, &st);
    close(fd);
    if (rc != 0)
        return path + ": " + strerror(errno);
    if (S_ISREG(st.st_mode) || (dir_ok && S_ISDIR(st.st_mode)))
        return {};
    return path + ": not a regular file";
}

std::string inside(const std::string& path, const std::string& root)
{
    if (root.empty())
        return {};
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return path + ": " + strerror(errno);
    const std::string r = real;
    free(real);
    if (r == root || (r.size() > root.size() && r.compare(0, root.size(), root) == 0 &&
                      (root.back() == '/' || r[root.size()] == '/')))
        return {};
    return path + ": outside the allowed root " + root;
}

std::string check_tree(const std::string& path, const std::string& root)
{
    std::string why = examine(path, true);
    if (why.empty())
        why = inside(path, root);
    if (!why.empty())
        return why;
    DIR* d = opendir(path.c_str());
    if (!d)
        return {}; // a regular file
    std::vector<std::string> names;
    while (const dirent* de = readdir(d))
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    closedir(d);
    for (const std::string& n : names)
        if (!(why = check_tree(path + "/" + n, root)).empty())
            return why;
    return {};
}

} // namespace

inputs identify_inputs(const std::string& src_path, const std::vector<std::string>& files,
                       const plan& p, const upstream::source* src)
{
    inputs in;
    if (src && upstream::is_url(src_path)) {
        in.files.push_back({src_path, src->identity()});
        in.newest = src->modified();
    } else {
        in.files.push_back({src_path, id_of(src_path, &in.newest)});
    }
    for (const std::string& f : files)
        in.files.push_back({f, id_of(f, &in.newest)});
    for (const edit& e : p.edits)
        if (!e.local.empty() && !takes_tree(e.kind))
            in.files.push_back({e.local, id_of(e.local, &in.newest)});
    in.quick = in.files.size();
    std::string id = std::to_string(p.raw_names) + ";";
    for (const edit& e : p.edits) {
        id += describe(e) + ";";
        if (!e.local.empty() && takes_tree(e.kind))
            add_tree(e.local, &in.files, &in.newest);
    }
    for (const stamp& s : in.files)
        id += s.path + ":" + s.id + ";";
    char tag[24];
    snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(fnv(id)));
    in.etag = tag;
    return in;
}

std::string changed_input(const inputs& in, size_t count)
{
    for (size_t i = 0; i < std::min(count, in.files.size()); ++i)
        if (!upstream::is_url(in.files[i].path) && !same_id(in.files[i].path, in.files[i].id))
            return in.files[i].path;
    return {};
}

std::string check_locals(const plan& p, const std::string& root)
{
    for (const edit& e : p.edits) {
        if (e.local.empty())
            continue;
        std::string why = takes_tree(e.kind) ? check_tree(e.local, root) : examine(e.local, false);
        if (why.empty() && !takes_tree(e.kind))
            why = inside(e.local, root);
        if (!why.empty())
            return describe(e) + ": " + why;
    }
    return {};
}

std::vector<std::string> edits_files_of(const std::vector<std::string>& tokens)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "--edits" && i + 1 < tokens.size())
            out.push_back(tokens[++i]);
        else if (tokens[i].compare(0, 8, "--edits=") == 0)
            out.push_back(tokens[i].substr(8));
    }
    return out;
}

void date_additions(plan* p, time_t t)
{
    const std::string date = utc_text(t, "%Y-%m-%dT%H:%M:%SZ");
    p->edits.insert(p->edits.begin(), edit{op::file_date, date, {}, "--file-date " + date});
}

} // namespace editiso
