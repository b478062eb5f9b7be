#include "tree.h"

#include "imageio.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace editiso {

using dravik::editableimgix;

std::vector<std::string> split_path(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<node> list(editableimgix::ixdir* d)
{
    std::vector<node> out;
    const uint32_t n = d->count();
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        dravik::ixentry e;
        if (!d->entry(i, &e))
            break;
        node k;
        k.name = e.name;
        k.id = e.id;
        k.date = e.date;
        k.target = e.target;
        k.length = e.length;
        k.kind = e.kind;
        k.firstlb = e.firstlb;
        k.mode = e.mode;
        k.uid = e.uid;
        k.gid = e.gid;
        k.hasattrs = e.hasattrs != 0;
        k.dir = k.isdir() ? d->entrydir(i) : nullptr;
        out.push_back(std::move(k));
    }
    return out;
}

bool find(editableimgix::ixdir* root, const std::string& path, node* out)
{
    const std::vector<std::string> parts = split_path(path);
    editableimgix::ixdir* d = root;
    for (size_t i = 0; i + 1 < parts.size() && d; ++i)
        d = static_cast<editableimgix::ixdir*>(d->lookupdir(parts[i].c_str()));
    if (!d)
        return false;
    if (parts.empty()) {
        *out = node();
        out->name = "/";
        out->kind = dravik::ix_directory;
        out->dir = root;
        return true;
    }
    // The last name as the lookups match it: exactly, else alone case aside.
    const std::vector<node> kids = list(d);
    const std::string& last = parts.back();
    auto it = std::find_if(kids.begin(), kids.end(), [&](const node& k) { return k.name == last; });
    if (it == kids.end()) {
        auto like = [&](const node& k) { return same_name(k.name, last); };
        it = std::find_if(kids.begin(), kids.end(), like);
        if (it == kids.end() || std::find_if(std::next(it), kids.end(), like) != kids.end())
            return false;
    }
    *out = *it;
    return true;
}

void walk(editableimgix::ixdir* d,
          const std::function<void(const std::string& path, const node&)>& visit)
{
    std::set<editableimgix::ixdir*> seen{d};
    std::vector<std::pair<editableimgix::ixdir*, std::string>> todo{{d, ""}};
    while (!todo.empty()) {
        const auto at = todo.back();
        todo.pop_back();
        for (const node& k : list(at.first)) {
            const std::string p = at.second + "/" + k.name;
            visit(p, k);
            // rr_moved's directories are walked where their placeholders stand.
            const bool moved = at.second.empty() && same_name(k.name, "rr_moved");
            if (k.dir && !moved && seen.insert(k.dir).second)
                todo.emplace_back(k.dir, p);
        }
    }
}

bool contents(dravik::editableimg* img, const node& n, uint64_t max, std::string* out)
{
    if (n.length > max || n.length > 0xFFFFFFFFu)
        return false;
    out->assign(size_t(n.length), '\0');
    std::vector<unsigned char> scratch;
    return n.length == 0 ||
           read_image(img, uint64_t(n.firstlb) * img->lbsize(), size_t(n.length),
                      reinterpret_cast<unsigned char*>(&(*out)[0]), &scratch);
}

} // namespace editiso
