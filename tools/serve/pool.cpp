#include "pool.h"

#include "inputs.h"
#include "isoread.h"
#include "open.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace editiso {

namespace {

const char suffix[] = ".edits";

} // namespace

bool valid_image_name(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.size() > 200)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

pool::pool(std::shared_ptr<upstream::source> s, plan c, std::string d, size_t cap,
           upstream::options f)
    : src(std::move(s)), from(std::move(f)), common(std::move(c)), dir(std::move(d)),
      capacity(std::max<size_t>(cap, 1))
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
    std::vector<std::string> files;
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
        files.push_back(file);
    }
    const inputs in = identify_inputs(*src, files, e.edits);
    date_additions(&e.edits, in.newest);
    e.info.modified = in.newest;
    e.info.etag = in.etag;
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
    if (editor::open(src, e.edits.raw_names, &ed, why) != 0 || ed->apply(e.edits, why) != 0) {
        *why = upstream::cause(*src, *why);
        return nullptr;
    }
    e.img = std::move(ed);
    dravik::editableimg* img = e.img->image();
    e.info.size = uint64_t(img->lbcnt()) * img->lbsize();
    return e.img.get();
}

// When the source changed under its images: the source opened again and
// every image closed, to be opened over it with its new identity. False
// when it cannot be opened.
bool pool::renewed(std::string* why)
{
    if (!src->changed())
        return true;
    std::shared_ptr<upstream::source> s = upstream::open_source(src->path(), from, why);
    if (!s)
        return false;
    entries.clear();
    src = std::move(s);
    return true;
}

int pool::find(const std::string& name, imageinfo* out, std::string* why)
{
    std::lock_guard<std::mutex> g(lock);
    if (!renewed(why))
        return 500;
    int status = 0;
    entry* e = lookup(name, &status, why);
    if (!e)
        return status;
    if (!opened(*e, why))
        return 500;
    *out = e->info;
    return 0;
}

bool pool::read(const std::string& name, const std::string& etag, uint64_t offset, size_t len,
                unsigned char* buf)
{
    std::lock_guard<std::mutex> g(lock);
    int status = 0;
    std::string why;
    entry* e = lookup(name, &status, &why);
    editor* ed = e ? opened(*e, &why) : nullptr;
    if (!ed || (!etag.empty() && e->info.etag != etag) || offset > e->info.size || e->info.size - offset < len)
        return false;
    return read_image(ed->image(), offset, len, buf, &scratch);
}

std::string pool::stats()
{
    std::lock_guard<std::mutex> g(lock);
    return src->stats();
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
