#include "pool.h"

#include "httpdate.h"
#include "inputs.h"
#include "imageio.h"
#include "memory.h"
#include "open.h"
#include "openex.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

const char suffix[] = ".edits";

// The source as the library reads it, each byte counted.
class counted_source final : public dravik::datasrc {
public:
    counted_source(std::shared_ptr<upstream::source> s, metrics* m) : src(std::move(s)), count(m) {}
    int64_t size() override { return src->size(); }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        count->source_bytes += len;
        return src->read(offset, buf, len);
    }

private:
    std::shared_ptr<upstream::source> src;
    metrics* count;
};

bool regular(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// One source and the images opened from it. In the shared mode every
// image is a further image of anchor (unedited, never served), and every
// library call on any of them is made under lock.
class family {
public:
    // Opens path; null, and why, when it cannot be read or the library
    // refuses it.
    static std::shared_ptr<family> open(const std::string& path, const upstream::options& from,
                                        metrics* m, std::string* why)
    {
        std::shared_ptr<upstream::source> s = upstream::open_source(path, from, why);
        if (!s)
            return nullptr;
        std::shared_ptr<family> f(new family);
        f->up = s;
        f->id = identify_inputs(path, {}, plan{}, s.get());
        f->counted = std::make_shared<counted_source>(std::move(s), m);
        // Through a refusalsrc the family opens in the mode whose images
        // seal, where the library has it.
        f->src = std::make_shared<dravik::refusalsrc>(f->counted.get());
        if (editor::open_shared(f->src, &f->anchor, why) != 0) {
            *why = upstream::cause(*f->up, *why);
            return nullptr;
        }
        if (!f->anchor->further_edits())
            f->anchor.reset(); // each image is then opened on its own
        f->fd = upstream::is_url(path) ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (f->fd >= 0 && (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                           changed_input(f->id, 1) != "")) {
            ::close(f->fd); // not the file identified: no sending from it
            f->fd = -1;
        }
        return f;
    }
    ~family()
    {
        std::lock_guard<std::mutex> g(lock);
        anchor.reset();
        if (fd >= 0)
            ::close(fd);
    }
    family(const family&) = delete;
    family& operator=(const family&) = delete;

    // An image of the source with p's edits applied: a further image of the
    // anchor where there is one and p does not ask for today's interface,
    // sealed once its edits are made where the library can (*sealed).
    int open_image(const plan& p, std::unique_ptr<editor>* out, bool* sealed, std::string* why)
    {
        std::lock_guard<std::mutex> g(lock);
        int rc = anchor && !p.raw_names ? anchor->further(out, why)
                                        : editor::open(counted, p.raw_names, out, why);
        if (rc != 0)
            *why = upstream::cause(*up, *why);
        if (rc == 0)
            rc = (*out)->apply(p, why);
        *sealed = rc == 0 && (*out)->seal();
        return rc;
    }

    // True when the source is no longer the file the family opened, or
    // its URL was found changed.
    bool outdated() const { return up->changed() || !changed_input(id, 1).empty(); }

    // True when in names the source as the family identified it (and a
    // source URL was not found changed): then an unchanged source of in is
    // the family's, with no file examined again.
    bool opened_as(const inputs& in) const
    {
        return !up->changed() && !in.files.empty() && !id.files.empty() &&
               in.files[0].id == id.files[0].id;
    }

    // The source as opened: its identity, its counters.
    const upstream::source& source() const { return *up; }

    int fd = -1; // the source's file, for sending its bytes straight

    std::mutex lock;

private:
    family() = default;

    std::shared_ptr<upstream::source> up; // the source read
    inputs id; // the source's identity when opened
    std::shared_ptr<dravik::datasrc> counted; // the source, its bytes counted
    std::shared_ptr<dravik::datasrc> src;     // counted as the shared mode opens it
    std::unique_ptr<editor> anchor; // guarded by lock
};

image::image(std::shared_ptr<family> f, std::unique_ptr<editor> e, bool s, inputs i, metrics* m)
    : fam(std::move(f)), ed(std::move(e)), sealed(s), in(std::move(i)), count(m)
{
    about.size = ed->bytes();
    about.etag = in.etag;
    about.modified = in.newest;
    about.last_modified = http_date(about.modified);
}

image::~image()
{
    std::lock_guard<std::mutex> g(ed->shared() ? fam->lock : own);
    ed.reset();
}

bool image::read(uint64_t offset, size_t len, unsigned char* buf)
{
    if (gone || offset > about.size || about.size - offset < len)
        return false;
    const auto t0 = std::chrono::steady_clock::now();
    bool ok;
    if (sealed) { // any number of threads at once, without a lock
        std::vector<unsigned char> partial;
        ok = read_image(ed->image(), offset, len, buf, &partial);
    } else {
        std::lock_guard<std::mutex> g(ed->shared() ? fam->lock : own);
        ok = read_image(ed->image(), offset, len, buf, &scratch);
    }
    count->read_ns += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - t0)
                                   .count());
    std::string which;
    if (!ok) { // a reader that found its file changed fails: say which
        changed(true, &which);
        return false;
    }
    return !changed(false, &which);
}

bool image::source_run(uint64_t offset, uint64_t max, uint64_t* at, uint64_t* len) const
{
    dravik::editableimgix* ix = ed->inspected();
    if (!sealed || !ix || gone)
        return false;
    const uint32_t L = ed->image()->lbsize();
    uint64_t off = 0;
    uint32_t blocks = 0;
    if (ix->srcrun(uint32_t(offset / L), &off, &blocks) != 1 || blocks == 0)
        return false;
    const uint64_t skip = offset % L;
    *at = off + skip;
    *len = std::min<uint64_t>(max, uint64_t(blocks) * L - skip);
    return *len > 0;
}

int image::source_fd() const
{
    return fam->fd;
}

bool image::unchanged_after_send()
{
    std::string which;
    return !changed(false, &which);
}

bool image::full_check_due()
{
    if (in.files.size() <= 1024)
        return true;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = last_full.load();
    return now - last >= 1000 && last_full.compare_exchange_strong(last, now);
}

bool image::changed(bool all, std::string* which)
{
    if (gone)
        return true;
    *which = changed_input(in, all ? in.files.size() : in.quick);
    if (which->empty())
        return false;
    if (!gone.exchange(true))
        ++count->input_changes;
    return true;
}

bool image::current()
{
    std::string which;
    return !gone && fam->opened_as(in) && !changed(full_check_due(), &which);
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

pool::pool(std::string s, plan c, pool_options o, metrics* m)
    : pool(std::vector<source_def>{{"", std::move(s)}}, std::move(c), std::move(o), m)
{
}

pool::pool(std::vector<source_def> s, plan c, pool_options o, metrics* m)
    : srcs(std::move(s)), common(std::move(c)), opt(std::move(o)), count(m)
{
}

pool::~pool()
{
    entries.clear(); // the images before their families
    fams.clear();
}

std::vector<std::string> pool::names() const
{
    std::vector<std::string> out;
    DIR* d = opt.edits_dir.empty() ? nullptr : opendir(opt.edits_dir.c_str());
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

std::vector<std::string> pool::sources() const
{
    std::vector<std::string> out;
    for (const source_def& d : srcs)
        out.push_back(d.name);
    return out;
}

const source_def* pool::source_named(const std::string& name) const
{
    if (name.empty())
        return &srcs.front();
    for (const source_def& d : srcs)
        if (d.name == name)
            return &d;
    return nullptr;
}

std::shared_ptr<family> pool::current_family(const source_def& s, std::string* why)
{
    std::lock_guard<std::mutex> g(lock);
    std::shared_ptr<family>& fam = fams[s.name];
    if (fam && fam->outdated()) {
        for (auto& kv : entries)
            if (kv.second->img && kv.second->img->of(fam.get()))
                kv.second->img->make_stale();
        fam.reset(); // its images hold it until they go
    }
    if (!fam)
        fam = family::open(s.path, opt.from, count, why);
    return fam;
}

// The edits of image key (a machine's name, or "/SOURCE" for a source's
// image with the common edits only), the edits files they were read from
// and their source. 0, 404 with why when they are refused.
int pool::planned(const std::string& key, plan* p, std::vector<std::string>* files,
                  const source_def** from, std::string* why) const
{
    *p = common;
    if (key[0] == '/') {
        *from = source_named(key.substr(1));
        *why = check_locals(common, "");
        return *from && why->empty() ? 0 : 404;
    }
    const std::string file = opt.edits_dir + "/" + key + suffix;
    plan own;
    if (!edits_of(file, &own, from, why))
        return 404;
    p->raw_names = p->raw_names || own.raw_names;
    p->edits.insert(p->edits.end(), own.edits.begin(), own.edits.end());
    files->push_back(file);
    return 0;
}

// Opens image key from its inputs as they are now: the edits file read
// again, its local files checked, the inputs identified before any is
// read. 404 with why when the edits are refused, 500 when the source
// cannot be read.
int pool::make(const std::string& key, std::shared_ptr<image>* out, std::string* why)
{
    plan p;
    std::vector<std::string> files;
    const source_def* from = nullptr;
    if (planned(key, &p, &files, &from, why) != 0)
        return 404;
    std::shared_ptr<family> f = current_family(*from, why);
    if (!f)
        return 500;
    inputs in = identify_inputs(from->path, files, p, &f->source());
    date_additions(&p, in.newest);
    std::unique_ptr<editor> ed;
    bool sealed = false;
    if (f->open_image(p, &ed, &sealed, why) != 0)
        return 404;
    ++count->opens;
    *out = std::make_shared<image>(std::move(f), std::move(ed), sealed, std::move(in), count);
    return 0;
}

// The open image of name when it is current: true with *out, and
// nothing opened or examined but its own inputs. An image found changed
// is left to acquire, which reopens it or answers it revoked.
bool pool::reuse(const std::string& name, std::shared_ptr<image>* out)
{
    const std::string key = name.empty() ? "/" + srcs.front().name : name;
    std::shared_ptr<image> img;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = entries.find(key);
        if (it == entries.end() || !it->second->img)
            return false;
        img = it->second->img;
    }
    if (!img->current())
        return false;
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(key);
    if (it == entries.end() || it->second->img != img)
        return false; // closed or replaced meanwhile
    it->second->used = ++tick;
    *out = std::move(img);
    return true;
}

int pool::acquire(const std::string& name, std::shared_ptr<image>* out, std::string* why)
{
    if (name.empty())
        return lease("/" + srcs.front().name, out, why);
    if (name[0] == '/')
        return source_named(name.substr(1)) ? lease(name, out, why) : 404;
    if (reuse(name, out))
        return 0;
    if (opt.edits_dir.empty() || !valid_image_name(name) ||
        !regular(opt.edits_dir + "/" + name + suffix)) {
        revoke(name);
        return 404;
    }
    return lease(name, out, why);
}

int pool::acquire_source(const std::string& src, std::shared_ptr<image>* out, std::string* why)
{
    return src.empty() ? 404 : acquire("/" + src, out, why);
}

void pool::revoke(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(name);
    if (it == entries.end())
        return;
    if (it->second->img && !it->second->img->stale()) { // what is being sent of it stops
        it->second->img->make_stale();
        ++count->input_changes;
    }
    entries.erase(it);
}

int pool::lease(const std::string& key, std::shared_ptr<image>* out, std::string* why)
{
    if (reuse(key, out))
        return 0;
    std::shared_ptr<entry> e;
    {
        std::lock_guard<std::mutex> g(lock);
        std::shared_ptr<entry>& slot = entries[key];
        if (!slot)
            slot = std::make_shared<entry>();
        e = slot;
    }
    std::lock_guard<std::mutex> opening(e->opening);
    std::shared_ptr<image> img;
    {
        std::lock_guard<std::mutex> g(lock);
        img = e->img;
    }
    if (!img || !img->current()) {
        img.reset();
        const int rc = make(key, &img, why);
        if (rc != 0) {
            std::lock_guard<std::mutex> g(lock);
            e->img.reset();
            return rc;
        }
    }
    {
        std::lock_guard<std::mutex> g(lock);
        e->img = img;
        e->used = ++tick;
    }
    make_room();
    *out = std::move(img);
    return 0;
}

// Closes idle images, the least recently used first, while the library
// holds more than the budget or more images are open than allowed. An
// image a response holds is never closed.
void pool::make_room()
{
    for (;;) {
        std::shared_ptr<image> victim; // released after the lock
        {
            std::lock_guard<std::mutex> g(lock);
            size_t open = 0;
            for (auto& kv : entries)
                open += kv.second->img != nullptr;
            if (library_bytes() <= opt.memory && (!opt.max_images || open <= opt.max_images))
                return;
            entry* oldest = nullptr;
            for (auto& kv : entries) {
                entry& x = *kv.second;
                if (x.img && x.img.use_count() == 1 && (!oldest || x.used < oldest->used))
                    oldest = &x;
            }
            if (!oldest)
                return;
            victim = std::move(oldest->img);
            ++count->evictions;
        }
    }
}

// Reads the edits file at path into *own, finds its source (*from) and
// checks its local files; false with why when any is refused.
bool pool::edits_of(const std::string& path, plan* own, const source_def** from,
                    std::string* why) const
{
    try {
        read_edits_file(path, *own);
    } catch (const std::exception& x) {
        *why = x.what();
        return false;
    }
    return sourced(own, from, why);
}

// Finds the source of own's edits (*from) and checks their local files;
// false with why when either is refused.
bool pool::sourced(const plan* own, const source_def** from, std::string* why) const
{
    *from = source_named(own->source);
    if (!*from) {
        *why = "source " + own->source + ": no such source is served";
        return false;
    }
    *why = check_locals(*own, opt.files_root);
    return why->empty();
}

int pool::check(const std::string& name, std::string* why, std::string* from_source) const
{
    plan own;
    const source_def* from = nullptr;
    const bool ok = edits_of(opt.edits_dir + "/" + name + suffix, &own, &from, why);
    if (from_source)
        *from_source = from ? from->name : own.source;
    return ok ? 0 : from || own.source.empty() ? 1 : 2;
}

int pool::trial(const std::string& text, std::string* why)
{
    plan own;
    const source_def* from = nullptr;
    try {
        read_edits_text(text, "edits", opt.edits_dir + "/", own);
    } catch (const std::exception& x) {
        *why = x.what();
        return 1;
    }
    if (!sourced(&own, &from, why))
        return 1;
    plan p = common;
    p.raw_names = p.raw_names || own.raw_names;
    p.edits.insert(p.edits.end(), own.edits.begin(), own.edits.end());
    std::shared_ptr<family> f = current_family(*from, why);
    if (!f)
        return 1;
    std::unique_ptr<editor> ed;
    bool sealed = false;
    const int rc = f->open_image(p, &ed, &sealed, why);
    if (ed && ed->shared()) {
        std::lock_guard<std::mutex> g(f->lock);
        ed.reset();
    }
    return rc == 0 ? 0 : 1;
}

std::string pool::source_stats()
{
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    for (const source_def& d : srcs) {
        auto it = fams.find(d.name);
        if (it == fams.end() || !it->second)
            continue;
        const std::string lines = it->second->source().stats();
        if (srcs.size() == 1) {
            out += lines;
            continue;
        }
        // name value lines: each labelled with its source
        for (size_t at = 0, nl; at < lines.size(); at = nl + 1) {
            nl = lines.find('\n', at);
            if (nl == std::string::npos)
                nl = lines.size();
            const std::string line = lines.substr(at, nl - at);
            const size_t sp = line.find(' ');
            if (line.empty() || line[0] == '#' || sp == std::string::npos)
                out += line + "\n";
            else
                out += line.substr(0, sp) + "{source=\"" + d.name + "\"}" + line.substr(sp) + "\n";
        }
    }
    return out;
}

size_t pool::open_count()
{
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (auto& kv : entries)
        n += kv.second->img != nullptr;
    return n;
}

} // namespace editiso
