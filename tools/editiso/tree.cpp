/*
 * Lists, searches, walks and reads the directory tree the library presents. list() turns a
 * directory into nodes, on which find() and walk() are built; a node's parent and index are what
 * read_file() later uses to ask for its extents. Nodes hold pointers to the library's directories,
 * so they are usable only while those exist.
 */
#include "tree.h"

#include "imageio.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace editiso {

using dravik::editableimgix;

// Empty parts are dropped: /a//b/ gives a and b, while / and "" give an empty list, which find()
// takes as the root. A part such as .. is kept as an ordinary name.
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
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can have for bytes
               // above 127.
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
        // The listing ends at the first entry refused, so it can hold fewer than count() nodes.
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
        k.parent = d;
        k.index = i;
        out.push_back(std::move(k));
    }
    return out;
}

bool find(editableimgix::ixdir* root, const std::string& path, node* out)
{
    const std::vector<std::string> parts = split_path(path);
    editableimgix::ixdir* d = root;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty path.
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
        // If README and Readme both exist, readme matches two names and is not found, while README
        // is found by the exact search before.
        if (it == kids.end() || std::find_if(std::next(it), kids.end(), like) != kids.end())
            return false;
    }
    *out = *it;
    return true;
}

// Visits all entries of a directory before going into any of its subdirectories, with a stack in
// place of recursion, so that depth costs no call stack.
void walk(editableimgix::ixdir* d,
          const std::function<void(const std::string& path, const node&)>& visit)
{
    // Each directory is listed once, even if several entries lead to it, so a loop in the tree
    // cannot keep the walk going.
    std::set<editableimgix::ixdir*> seen{d};
    std::vector<std::pair<editableimgix::ixdir*, std::string>> todo{{d, ""}};
    while (!todo.empty()) {
        // A copy, since pop_back() destroys the element.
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

// Hands the contents to put in pieces of at most step bytes, which must not be 0 or the loop would
// not advance. When put returns false the read stops with *why left as it was.
bool read_file(dravik::editableimgix2* img, const node& n, size_t step,
               const std::function<bool(const unsigned char*, size_t)>& put, std::string* why)
{
    const char* t = "";
    const uint32_t count = n.parent ? img->extentcount(n.parent, n.index) : 0;
    if (count == 0) {
        img->reason(&t);
        *why = n.name + ": the library places no extents for it (" + t + ")";
        return false;
    }
    std::vector<unsigned char> buf, scratch;
    uint64_t total = 0;
    for (uint32_t k = 0; k < count; ++k) {
        dravik::ixextent x;
        if (img->extent(n.parent, n.index, k, &x) != 1) {
            img->reason(&t);
            *why = n.name + ": extent " + std::to_string(k) + " is refused (" + t + ")";
            return false;
        }
        for (uint64_t done = 0; done < x.length;) {
            // Pieces do not cross extents: 2500 bytes with a step of 1000 come as 1000, 1000 and
            // 500.
            const size_t len = size_t(std::min<uint64_t>(step, x.length - done));
            buf.resize(len);
            // The offset is computed in 64 bits: block 3000000 of 2048 bytes starts at 6144000000,
            // beyond 32 bits.
            if (!read_image(img, uint64_t(x.lb) * img->lbsize() + done, len, buf.data(), &scratch)) {
                *why = n.name + ": the image could not be read";
                return false;
            }
            if (!put(buf.data(), len))
                return false;
            done += len;
        }
        total += x.length;
    }
    // By now put has had all the bytes, so a caller must discard them when the result is false.
    if (total != n.length) {
        *why = n.name + ": its extents hold " + std::to_string(total) + " bytes of " +
               std::to_string(n.length);
        return false;
    }
    return true;
}

bool contents(dravik::editableimgix2* img, const node& n, uint64_t max, std::string* out)
{
    if (n.length > max)
        return false;
    out->clear();
    std::string why;
    // One more than max, so that the step is not 0 for a max of 0. On a failure *out can hold part
    // of the file, and the reason is dropped.
    return read_file(img, n, size_t(max) + 1, [out](const unsigned char* p, size_t len) {
        out->append(reinterpret_cast<const char*>(p), len);
        return true;
    }, &why);
}

} // namespace editiso
