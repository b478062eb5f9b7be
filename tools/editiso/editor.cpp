#include "editor.h"

#include "cmdline.h"
#include "filesrc.h"
#include "inspect.h"
#include "isoread.h"
#include "localfile.h"
#include "openex.h"
#include "source.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace editiso {

namespace fs = std::filesystem;
using dravik::editableimg;

namespace {

void* EDITABLEISO_CALL hostalloc(uint32_t n)
{
    return malloc(n ? n : 1);
}

void EDITABLEISO_CALL hostfree(void* p)
{
    free(p);
}

// A refused edit: its reason, without the edit's own words.
struct refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& why)
{
    throw refusal(why);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The path with its components joined again: "/a/b".
std::string clean(const std::string& path)
{
    std::string out;
    for (const std::string& p : split_path(path))
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string parent_path(const std::string& path)
{
    const std::string c = clean(path);
    const size_t slash = c.rfind('/');
    return slash == 0 ? "/" : c.substr(0, slash);
}

std::string base_name(const std::string& path)
{
    const std::vector<std::string> parts = split_path(path);
    return parts.empty() ? "" : parts.back();
}

// d-characters (ISO 9660 7.4.1): A-Z, 0-9 and "_".
std::string dchars(const std::string& s, size_t max)
{
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
        out += (std::isalnum(c) && c < 128) ? char(c) : '_';
    }
    return out.substr(0, max);
}

} // namespace

// What the edits so far have set.
struct editor::context {
    const plan* p;
    std::string file_date;
};

void install_hooks()
{
    setmemfuns(hostalloc, hostfree);
}

std::string utc_text(time_t t, const char* format)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    return std::string(buf, strftime(buf, sizeof buf, format, &tm));
}

std::string now_utc()
{
    return utc_text(time(nullptr), "%Y-%m-%dT%H:%M:%SZ");
}

std::string normalize_date(const std::string& text, bool dir_year_range)
{
    static const std::regex form(
        R"((\d{4})-(\d{2})-(\d{2})(T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-](\d{2}):(\d{2}))?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return {};
    const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1] || year < 1)
        return {};
    if (dir_year_range && (year < 1900 || year > 2155))
        return {};
    if (m[4].matched && (std::stoi(m[5]) > 23 || std::stoi(m[6]) > 59 || std::stoi(m[7]) > 59))
        return {};
    if (m[10].matched && (std::stoi(m[10]) > 23 || std::stoi(m[11]) > 59))
        return {};
    if (!m[4].matched)
        return text + "T00:00:00Z";
    return m[9].matched ? text : text + "Z";
}

editor::editor(std::shared_ptr<dravik::datasrc> src, editableimg* i, dravik::editableimgex* x)
    : source(std::move(src)), img(i), ex(x)
{
    // The interchange level the tool's identifiers follow: 8.3 unless the
    // source's root already has longer names.
    volume v(reader_of(source.get()));
    std::vector<entry> kids;
    if (v.ok() && v.list(v.root(), &kids))
        for (const entry& k : kids) {
            const std::string id = k.id.substr(0, k.id.find(';'));
            const size_t dot = id.find('.');
            const size_t name = dot == std::string::npos ? id.size() : dot;
            const size_t ext = dot == std::string::npos ? 0 : id.size() - dot - 1;
            if (name > 8 || ext > 3)
                level1 = false;
        }
}

editor::~editor()
{
    img->release();
}

int editor::open(std::shared_ptr<dravik::datasrc> src, bool raw_names,
                 std::unique_ptr<editor>* out, std::string* why)
{
    dravik::editableimgex* x = nullptr;
    editableimg* img = raw_names ? create_editableiso(src.get(), 2048)
                                 : dravik::openex(create_editableiso, src.get(), 2048, &x);
    if (!img) {
        const int64_t n = src->size();
        *why = "refused source: " +
               inspect(reader_of(src.get()), n < 0 ? 0 : uint64_t(n)).refused_for;
        return 1;
    }
    out->reset(new editor(std::move(src), img, x));
    return 0;
}

int editor::open_shared(std::shared_ptr<dravik::datasrc> src, std::unique_ptr<editor>* out,
                        std::string* why)
{
    dravik::editableimgix* x = nullptr;
    dravik::editableimgsh* s = nullptr;
    dravik::editableimgex* e = nullptr;
    editableimg* img = nullptr;
    if (auto* r = dynamic_cast<dravik::refusalsrc*>(src.get()))
        img = dravik::opensealable(create_editableiso, r, 2048, true, &x, &s, &e);
    else
        img = dravik::openshared(create_editableiso, src.get(), 2048, &s, &e);
    if (!img)
        return open(std::move(src), false, out, why);
    out->reset(new editor(std::move(src), img, e));
    (*out)->sh = s;
    (*out)->ix = x;
    return 0;
}

int editor::further(std::unique_ptr<editor>* out, std::string* why) const
{
    dravik::editableimgsh* s = sh ? sh->openfurther() : nullptr;
    if (!s) {
        *why = sh ? "out of memory" : "not opened in the shared mode";
        return 1;
    }
    out->reset(new editor(source, s, s));
    (*out)->sh = s;
    (*out)->ix = ix ? static_cast<dravik::editableimgix*>(s) : nullptr;
    return 0;
}

bool editor::seal()
{
    return ix && ix->seal() == 1;
}

int editor::apply(const plan& p, std::string* why)
{
    context c{&p, now_utc()};
    for (const edit& e : p.edits) {
        try {
            one(e, c);
        } catch (const refusal& r) {
            *why = describe(e) + ": " + r.what();
            return 1;
        } catch (const std::exception& x) {
            *why = describe(e) + ": " + x.what();
            return 1;
        }
    }
    return 0;
}

void editor::one(const edit& e, context& c)
{
    switch (e.kind) {
    case op::add:
        add_file(e.path, e.local, c);
        break;
    case op::add_tree:
        add_tree(e.path, e.local, c);
        break;
    case op::mkdir:
        make_dir(e.path, c, true);
        break;
    case op::replace: {
        std::string why;
        std::shared_ptr<dravik::datasrc> r = localfile::open(e.local, &why);
        if (!r)
            refuse("cannot read " + why);
        replace_file(e.path, r, c);
        break;
    }
    case op::rm:
        remove_file(e.path, c);
        break;
    case op::date: {
        const std::string d = normalize_date(e.path, false);
        if (d.empty() || !img->setdate(d.c_str()))
            refuse("not a date (YYYY-MM-DD[Thh:mm:ss[.ff][Z|+hh:mm|-hh:mm]])");
        break;
    }
    case op::file_date: {
        const std::string d = normalize_date(e.path, true);
        if (d.empty())
            refuse("not a date from 1900 to 2155 (YYYY-MM-DD[Thh:mm:ss[.ff][Z|+hh:mm|-hh:mm]])");
        c.file_date = d;
        break;
    }
    case op::append_cmdline:
        append_cmdline(e.path, c);
        break;
    case op::kickstart:
        add_file("/ks.cfg", e.local, c);
        append_cmdline("inst.ks=cdrom:/ks.cfg", c);
        break;
    case op::preseed:
        add_file("/preseed.cfg", e.local, c);
        append_cmdline("auto=true priority=critical preseed/file=/cdrom/preseed.cfg", c);
        break;
    case op::cloud_init: {
        if (!fs::is_directory(e.local))
            refuse(e.local + (fs::exists(e.local) ? ": not a directory (--cloud-init takes the NoCloud seed directory)"
                                                  : ": no such directory"));
        for (const char* need : {"user-data", "meta-data"})
            if (!fs::is_regular_file(fs::path(e.local) / need))
                refuse(e.local + ": has no " + need + " file");
        if (!ex || !ex->rockridge())
            refuse("the NoCloud names (user-data, meta-data) need Rock Ridge names, and the image " +
                   std::string(ex ? "has none" : "was opened in today's mode"));
        make_dir("/nocloud", c, false);
        for (const char* f : {"user-data", "meta-data", "network-config", "vendor-data"}) {
            if (!fs::exists(fs::path(e.local) / f))
                continue;
            const std::string at = std::string("/nocloud/") + f;
            add_file(at, (fs::path(e.local) / f).string(), c);
            entry got;
            if (!volume(reader_of(img)).lookup(at, &got))
                refuse("the library did not give " + at + " its Rock Ridge name");
        }
        append_cmdline("autoinstall ds=nocloud;s=/cdrom/nocloud/", c);
        break;
    }
    }
}

std::string editor::make_id(const std::string& parent, const std::string& name, bool dir,
                            const context& c) const
{
    if (c.p->raw_names)
        return name;
    const size_t dot = dir ? std::string::npos : name.rfind('.');
    std::string stem = dchars(name.substr(0, dot), dir ? (level1 ? 8 : 31) : (level1 ? 8 : 26));
    const std::string ext = dot == std::string::npos ? "" : dchars(name.substr(dot + 1), level1 ? 3 : 4);
    if (stem.empty())
        stem = "_";
    // A numeric suffix while the identifier is taken in the directory.
    volume v(reader_of(img));
    entry d;
    std::vector<entry> kids;
    if (v.lookup(parent, &d))
        v.list(d, &kids);
    auto taken = [&](const std::string& id) {
        return std::any_of(kids.begin(), kids.end(), [&](const entry& k) {
            return same_name(k.id.substr(0, k.id.find(';')), dir ? id : id.substr(0, id.find(';')));
        });
    };
    for (int n = 0; n < 1000; ++n) {
        std::string s = stem;
        if (n) {
            const std::string suffix = std::to_string(n);
            s = stem.substr(0, std::min(stem.size(), (level1 ? 8 : 26) - suffix.size())) + suffix;
        }
        const std::string id = dir ? s : s + "." + ext + ";1";
        if (!taken(id))
            return id;
    }
    refuse("no free ISO 9660 identifier for " + name);
}

namespace {

dravik::editableimgex::exdir* as_ex(editableimg::dir* d)
{
    // In the extended mode every directory the library hands out is one.
    return static_cast<dravik::editableimgex::exdir*>(d);
}

} // namespace

editableimg::dir* editor::make_dir(const std::string& path, context& c, bool must_be_new)
{
    const std::string p = clean(path);
    if (p == "/") {
        if (must_be_new)
            refuse("the root exists already");
        return img->root();
    }
    auto it = made.find(lower(p));
    if (it != made.end()) {
        if (must_be_new)
            refuse(p + " exists already");
        return it->second;
    }
    volume v(reader_of(img));
    entry there;
    if (v.lookup(p, &there)) {
        if (!there.dir)
            refuse(p + " exists already, as a file");
        if (must_be_new)
            refuse(p + " exists already");
        editableimg::dir* parent = make_dir(parent_path(p), c, false);
        editableimg::dir* d = ex ? as_ex(parent)->lookupdir(there.shown().c_str()) : nullptr;
        if (!d)
            refuse(p + " is a directory of the source, and " +
                   (ex ? std::string("the library did not find it by name")
                       : "today's interface cannot reach one (it adds only into the root and into "
                         "directories it made)"));
        made[lower(p)] = d;
        return d;
    }
    editableimg::dir* parent = make_dir(parent_path(p), c, false);
    editableimg::dir* d;
    if (ex) {
        d = as_ex(parent)->adddirname(base_name(p).c_str(), c.file_date.c_str(), nullptr);
        if (!d)
            refuse("the library refused the directory name '" + base_name(p) + "'");
    } else {
        // Today's interface, with an identifier the tool makes.
        const std::string id = make_id(parent_path(p), base_name(p), true, c);
        d = parent->adddir(id.c_str(), c.file_date.c_str());
        if (!d)
            refuse("the library refused the directory identifier '" + id + "'");
    }
    made[lower(p)] = d;
    return d;
}

void editor::add_bytes(const std::string& path, std::shared_ptr<dravik::datasrc> r, context& c)
{
    const std::string p = clean(path);
    if (p == "/")
        refuse("names no file");
    volume v(reader_of(img));
    entry there;
    if (v.lookup(p, &there))
        refuse(p + " exists already" + std::string(there.dir ? ", as a directory" : " (use --replace)"));
    const int64_t n = r->size();
    if (n < 0 || n > int64_t(0xFFFFFFFFu))
        refuse("larger than 4 GiB - 1 byte, more than one ISO 9660 extent");
    editableimg::dir* parent = make_dir(parent_path(p), c, false);
    if (ex) {
        if (!as_ex(parent)->addfilename(base_name(p).c_str(), c.file_date.c_str(), r.get(), nullptr))
            refuse("the library refused the file name '" + base_name(p) + "'");
    } else {
        const std::string id = make_id(parent_path(p), base_name(p), false, c);
        if (!parent->addfile(id.c_str(), c.file_date.c_str(), r.get()))
            refuse("the library refused the file identifier '" + id + "'");
    }
    readers.push_back(std::move(r));
}

void editor::add_file(const std::string& path, const std::string& local, context& c)
{
    std::string why;
    if (fs::is_directory(local))
        refuse(local + ": is a directory (use --add-tree)");
    std::shared_ptr<dravik::datasrc> r = localfile::open(local, &why);
    if (!r)
        refuse("cannot read " + why);
    add_bytes(path, std::move(r), c);
}

void editor::add_tree(const std::string& path, const std::string& local, context& c)
{
    std::error_code ec;
    if (!fs::is_directory(local, ec))
        refuse(local + ": not a directory");
    make_dir(path, c, false);
    std::vector<fs::path> kids;
    for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec))
        kids.push_back(it->path());
    if (ec)
        refuse(local + ": " + ec.message());
    std::sort(kids.begin(), kids.end());
    for (const fs::path& k : kids) {
        const std::string at = clean(path) + "/" + k.filename().string();
        if (fs::is_directory(k))
            add_tree(at, k.string(), c);
        else if (fs::is_regular_file(k))
            add_file(at, k.string(), c);
        else
            refuse(k.string() + ": neither a file nor a directory");
    }
}

// The existing file at path and the directory that holds it, or a refusal.
editableimg::dir* editor::holder(const std::string& path, const char* what, context& c,
                                 std::string* name)
{
    const std::string p = clean(path);
    volume v(reader_of(img));
    entry there;
    if (!v.lookup(p, &there))
        refuse(p + " is not in the image");
    if (there.dir)
        refuse(p + " is a directory");
    if (!ex)
        refuse(std::string("today's interface cannot ") + what +
               " an entry (opened without the extended mode: --raw-names, or a library without it)");
    *name = there.shown();
    return make_dir(parent_path(p), c, false);
}

void editor::replace_file(const std::string& path, std::shared_ptr<dravik::datasrc> r, context& c)
{
    std::string name;
    editableimg::dir* d = holder(path, "replace", c, &name);
    if (r->size() < 0 || r->size() > int64_t(0xFFFFFFFFu))
        refuse("larger than 4 GiB - 1 byte, more than one ISO 9660 extent");
    if (!as_ex(d)->replacefile(name.c_str(), c.file_date.c_str(), r.get()))
        refuse("the library refused to replace " + clean(path));
    readers.push_back(std::move(r));
}

void editor::remove_file(const std::string& path, context& c)
{
    std::string name;
    editableimg::dir* d = holder(path, "remove", c, &name);
    if (!as_ex(d)->removefile(name.c_str()))
        refuse("the library refused to remove " + clean(path));
}

void editor::append_cmdline(const std::string& args, context& c)
{
    if (args.find_first_not_of(" \t") == std::string::npos)
        refuse("no arguments");
    if (args.find_first_of("\r\n") != std::string::npos)
        refuse("the arguments hold a line break");
    volume v(reader_of(img));
    std::vector<std::pair<std::string, std::string>> changed; // path, new text
    v.walk(v.root(), "", [&](const std::string& p, const entry& e) {
        const loader kind = e.dir ? loader::none : config_kind(p);
        std::string text;
        if (kind == loader::none || e.multi || e.size > (1u << 20) || !v.contents(e, &text))
            return;
        bool any = false;
        std::string edited = add_kernel_args(kind, text, args, &any);
        if (any)
            changed.emplace_back(p, std::move(edited));
    });
    if (changed.empty())
        refuse("no isolinux/syslinux or GRUB configuration with a kernel line in the image");
    for (auto& ch : changed)
        replace_file(ch.first,
                     std::make_shared<dravik::memsrc>(
                         std::vector<unsigned char>(ch.second.begin(), ch.second.end())),
                     c);
}

int open_edited(std::shared_ptr<dravik::datasrc> src, const std::vector<std::string>& tokens,
                std::unique_ptr<editor>* out, std::string* why)
{
    plan p;
    int rc = parse_tokens(tokens, p, why);
    if (rc == 0)
        rc = editor::open(std::move(src), p.raw_names, out, why);
    if (rc == 0 && (rc = (*out)->apply(p, why)) != 0)
        out->reset();
    return rc;
}

} // namespace editiso
