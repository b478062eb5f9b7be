#include "inputs.h"

#include "filesource.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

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

// Appends what identifies path's contents (device, inode, size and
// modification time) to *id and raises *newest to its modification time.
void identify(const std::string& path, std::string* id, time_t* newest)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *id += path + ":missing;";
        return;
    }
    *id += upstream::file_identity(path, st);
    *newest = std::max(*newest, st.st_mtim.tv_sec);
}

} // namespace

inputs identify_inputs(const upstream::source& src, const std::vector<std::string>& files,
                       const plan& p)
{
    inputs in;
    std::string id = std::to_string(p.raw_names) + ";" + src.identity();
    in.newest = src.modified();
    for (const std::string& f : files)
        identify(f, &id, &in.newest);
    for (const edit& e : p.edits) {
        id += describe(e) + ";";
        if (!e.local.empty())
            identify(e.local, &id, &in.newest);
    }
    char tag[24];
    snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(fnv(id)));
    in.etag = tag;
    return in;
}

void date_additions(plan* p, time_t t)
{
    const std::string date = utc_text(t, "%Y-%m-%dT%H:%M:%SZ");
    p->edits.insert(p->edits.begin(), edit{op::file_date, date, {}, "--file-date " + date});
}

} // namespace editiso
