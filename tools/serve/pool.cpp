#include "pool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace editiso {

namespace {

const char suffix[] = ".edits";

// FNV-1a, 64 bits, over the text that identifies an image's bytes.
uint64_t fnv(const std::string& s)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Appends what identifies path's contents (device, inode, size and
// modification time) to *id and raises *newest to its modification time.
void identify(const std::string& path, std::string* id, time_t* newest)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *id += path + ":missing;";
        return;
    }
    *id += path + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ";";
    *newest = std::max(*newest, st.st_mtim.tv_sec);
}

} // namespace

std::string utc_text(time_t t, const char* format)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    return std::string(buf, strftime(buf, sizeof buf, format, &tm));
}

bool valid_image_name(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.size() > 200)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

pool::pool(std::shared_ptr<source> s, plan c, std::string d, size_t cap)
    : src(std::move(s)), common(std::move(c)), dir(std::move(d)), capacity(std::max<size_t>(cap, 1))
{
}

std::vector<std::string> pool::names() const
{
    std::vector<std::string> out;
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d)
        return out;
    const size_t n = sizeof suffix - 1;
    while (const dirent* de = readdir(d)) {
        const std::string f = de->d_name;
        if (f.size() > n && f.compare(f.size() - n, n, suffix) == 0 &&
            valid_image_name(f.substr(0, f.size() - n)))
            out.push_back(f.substr(0, f.size() - n));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Finds or makes the entry of name: its edits read, its identity taken.
// The entry's volume date of added files defaults to its inputs' newest
// modification time, so that an image opened again after being closed
// serves the same bytes.
pool::entry* pool::lookup(const std::string& name, int* status, std::string* why)
{
    auto it = entries.find(name);
    if (it != entries.end())
        return &it->second;
    entry e;
    e.edits = common;
    std::string id = std::to_string(common.raw_names) + ";";
    time_t newest = 0;
    identify(src->path(), &id, &newest);
    if (!name.empty()) {
        const std::string file = dir + "/" + name + suffix;
        struct stat st;
        if (dir.empty() || !valid_image_name(name) || stat(file.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return *status = 404, nullptr;
        try {
            read_edits_file(file, e.edits);
        } catch (const std::exception& x) {
            *why = x.what();
            return *status = 500, nullptr;
        }
        identify(file, &id, &newest);
    }
    for (const edit& ed : e.edits.edits) {
        id += describe(ed) + ";";
        if (!ed.local.empty())
            identify(ed.local, &id, &newest);
    }
    const std::string date = utc_text(newest, "%Y-%m-%dT%H:%M:%SZ");
    e.edits.edits.insert(e.edits.edits.begin(), edit{op::file_date, date, {}, "--file-date " + date});
    e.info.modified = newest;
    char tag[24];
    snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(fnv(id)));
    e.info.etag = tag;
    return &entries.emplace(name, std::move(e)).first->second;
}

// The image of e, opened (and the least recently used other image closed
// when capacity are open) if it is not.
editor* pool::opened(entry& e, std::string* why)
{
    e.used = ++tick;
    if (e.img)
        return e.img.get();
    size_t count = 0;
    entry* oldest = nullptr;
    for (auto& kv : entries)
        if (kv.second.img) {
            ++count;
            if (!oldest || kv.second.used < oldest->used)
                oldest = &kv.second;
        }
    if (count >= capacity && oldest)
        oldest->img.reset();
    std::unique_ptr<editor> ed;
    if (editor::open(src, e.edits.raw_names, &ed, why) != 0 || ed->apply(e.edits, why) != 0)
        return nullptr;
    e.img = std::move(ed);
    dravik::editableimg* img = e.img->image();
    e.info.size = uint64_t(img->lbcnt()) * img->lbsize();
    return e.img.get();
}

int pool::find(const std::string& name, imageinfo* out, std::string* why)
{
    std::lock_guard<std::mutex> g(lock);
    int status = 0;
    entry* e = lookup(name, &status, why);
    if (!e)
        return status;
    if (!opened(*e, why))
        return 500;
    *out = e->info;
    return 0;
}

bool pool::read(const std::string& name, uint64_t offset, size_t len, unsigned char* buf)
{
    std::lock_guard<std::mutex> g(lock);
    int status = 0;
    std::string why;
    entry* e = lookup(name, &status, &why);
    editor* ed = e ? opened(*e, &why) : nullptr;
    if (!ed || offset > e->info.size || e->info.size - offset < len)
        return false;
    dravik::editableimg* img = ed->image();
    const uint32_t L = img->lbsize();
    while (len > 0) {
        const uint32_t lb = uint32_t(offset / L);
        const size_t skip = size_t(offset % L);
        if (skip == 0 && len >= L) { // whole blocks straight into buf
            const uint32_t n = uint32_t(std::min<size_t>(len / L, 1024));
            if (!img->getlbs(lb, n, buf))
                return false;
            buf += size_t(n) * L, offset += uint64_t(n) * L, len -= size_t(n) * L;
            continue;
        }
        scratch.resize(L);
        if (!img->getlbs(lb, 1, scratch.data()))
            return false;
        const size_t n = std::min(len, L - skip);
        memcpy(buf, scratch.data() + skip, n);
        buf += n, offset += n, len -= n;
    }
    return true;
}

size_t pool::open_count()
{
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (auto& kv : entries)
        n += kv.second.img != nullptr;
    return n;
}

} // namespace editiso
