#include "editor.h"

#include "cmdline.h"
#include "filesrc.h"
#include "localfile.h"
#include "localtree.h"
#include "openex.h"
#include "source.h"
#include "tree.h"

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
using dravik::editableimgix;
using dravik::editableimgix2;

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

} // namespace

// The source as the library reads it, which hears why an open is
// refused (EDITABLEISO_INSPECT); kept as long as the image.
class heard final : public dravik::datasrcx {
public:
    explicit heard(dravik::datasrc* s) : src(s) {}
    int64_t size() override { return src->size(); }
    bool read(uint64_t offset, void* buf, uint32_t len) override { return src->read(offset, buf, len); }
    void refused(int32_t c, const char* t) override
    {
        code = c;
        text = t;
    }

    dravik::datasrc* src;
    int32_t code = dravik::ix_none;
    std::string text;
};

// What the edits so far have set.
struct editor::context {
    const plan* p;
    std::string file_date;
    bool file_date_given;          // --file-date: also over the local times of --add-tree
    attr_overrides over;           // --owner, --file-mode, --dir-mode
    kernel_edit kernel;            // the kernel argument edits gathered
    const edit* current = nullptr; // the edit being made
    const edit* cmdline = nullptr; // the first that gathered kernel arguments
};

namespace {

// Settings apply wherever they are given: made before every other edit.
bool is_setting(op k)
{
    return k == op::date || k == op::file_date || k == op::volid || k == op::owner ||
           k == op::file_mode || k == op::dir_mode;
}

} // namespace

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

// The mode every editor opens its image in: the tree listed by the library
// and its files' extents placed by it (cat, extract, the configurations
// edited).
const uint32_t open_flags =
    2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT | EDITABLEISO_INSPECT2;

editor::editor(std::shared_ptr<dravik::datasrc> src, std::unique_ptr<heard> r, editableimgix2* x)
    : source(std::move(src)), reader(std::move(r)), img(x), ix(x)
{
}

editor::~editor()
{
    img->release();
}

int editor::open(std::shared_ptr<dravik::datasrc> src, bool, std::unique_ptr<editor>* out,
                 std::string* why, int32_t* code)
{
    std::unique_ptr<heard> r(new heard(src.get()));
    editableimg* img =
        create_editableiso(r.get(), open_flags);
    if (!img) {
        if (code)
            *code = r->code;
        *why = "refused source: " +
               (r->code != dravik::ix_none ? r->text
                                           : std::string("this library has no second inspection "
                                                         "level (EDITABLEISO_INSPECT2)"));
        return 1;
    }
    out->reset(new editor(std::move(src), std::move(r), static_cast<editableimgix2*>(img)));
    return 0;
}

std::string editor::why() const
{
    const char* t = "";
    ix->reason(&t);
    return t;
}

int editor::open_shared(std::shared_ptr<dravik::datasrc> src, std::unique_ptr<editor>* out,
                        std::string* why)
{
    std::unique_ptr<heard> r(new heard(src.get()));
    editableimg* img = create_editableiso(
        r.get(), open_flags | EDITABLEISO_SHARED);
    if (!img)
        return open(std::move(src), false, out, why);
    out->reset(new editor(std::move(src), std::move(r), static_cast<editableimgix2*>(img)));
    (*out)->sh = static_cast<editableimgix2*>(img);
    return 0;
}

int editor::further(std::unique_ptr<editor>* out, std::string* why) const
{
    dravik::editableimgsh* s = sh ? sh->openfurther() : nullptr;
    if (!s) {
        *why = sh ? "out of memory" : "not opened in the shared mode";
        return 1;
    }
    // The further image reads through this editor's reader, which it keeps.
    out->reset(new editor(source, std::unique_ptr<heard>(new heard(reader.get())),
                          static_cast<editableimgix2*>(s)));
    (*out)->sh = s;
    return 0;
}

bool editor::further_edits() const
{
    dravik::ixudf u;
    return sh && (!ix->udf(&u) || (u.flags & IX_UDF_EDITED));
}

bool editor::seal()
{
    return ix->seal() == 1;
}

int editor::apply(const plan& p, std::string* why)
{
    context c{&p, now_utc(), false, attr_overrides(), {}, nullptr, nullptr};
    // The settings, then every other edit in the order given, then the
    // kernel arguments on the configurations as those left them.
    const edit* at = nullptr;
    try {
        for (int settings = 1; settings >= 0; --settings)
            for (const edit& e : p.edits)
                if (is_setting(e.kind) == (settings == 1)) {
                    at = c.current = &e;
                    one(e, c);
                }
        at = c.cmdline;
        if (at)
            edit_cmdline(c);
    } catch (const std::exception& x) {
        *why = describe(*at) + ": " + x.what();
        return 1;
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
        c.file_date_given = true;
        break;
    }
    case op::owner:
        if (!parse_owner(e.path, &c.over))
            refuse("not an owner UID:GID (two numbers, as 0:0)");
        break;
    case op::file_mode:
    case op::dir_mode:
        if (!parse_mode(e.path, e.kind == op::file_mode ? &c.over.file_mode : &c.over.dir_mode))
            refuse("not a mode of permission bits (octal, 0 to 7777, as 0444)");
        break;
    case op::append_cmdline:
        append_cmdline(e.path, c);
        break;
    case op::remove_cmdline:
        remove_cmdline(e.path, c);
        break;
    case op::replace_cmdline:
        replace_cmdline(e.path, c);
        break;
    case op::volid:
        if (!ix->setvolid(e.path.c_str()))
            refuse("not a volume identifier (1 to 32 of A-Z, 0-9 and _)");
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
        if (!ix->rockridge())
            refuse("the NoCloud names (user-data, meta-data) need Rock Ridge names, and the image "
                   "has none");
        make_dir("/nocloud", c, false);
        for (const char* f : {"user-data", "meta-data", "network-config", "vendor-data"}) {
            if (!fs::exists(fs::path(e.local) / f))
                continue;
            const std::string at = std::string("/nocloud/") + f;
            add_file(at, (fs::path(e.local) / f).string(), c);
            node got;
            if (!find(ix->ixroot(), at, &got) || got.name != f)
                refuse("the library did not give " + at + " its Rock Ridge name");
        }
        append_cmdline("autoinstall ds=nocloud;s=/cdrom/nocloud/", c);
        break;
    }
    }
}

const std::string& editor::date_of(const context& c, const local_entry* from)
{
    return from && !c.file_date_given ? from->date : c.file_date;
}

const dravik::exattrs* editor::attrs_of(const context& c, bool isdir, const local_entry* from,
                                        dravik::exattrs* scratch)
{
    if (from)
        return &from->attrs;
    return default_attrs(isdir, c.over, scratch) ? scratch : nullptr;
}

editableimgix::ixdir* editor::make_dir(const std::string& path, context& c, bool must_be_new,
                                       const local_entry* from)
{
    const std::string p = clean(path);
    if (p == "/") {
        if (must_be_new)
            refuse("the root exists already");
        return ix->ixroot();
    }
    auto it = made.find(lower(p));
    if (it != made.end()) {
        if (must_be_new)
            refuse(p + " exists already");
        return it->second;
    }
    editableimgix::ixdir* parent = make_dir(parent_path(p), c, false);
    const std::string name = base_name(p);
    editableimgix::ixdir* d = static_cast<editableimgix::ixdir*>(parent->lookupdir(name.c_str()));
    if (d) {
        if (must_be_new)
            refuse(p + " exists already");
    } else if (parent->lookupfile(name.c_str())) {
        refuse(p + " exists already, as a file");
    } else {
        dravik::exattrs scratch;
        const char* date = date_of(c, from).c_str();
        d = static_cast<editableimgix::ixdir*>(
            c.p->raw_names ? parent->adddir(name.c_str(), date)
                           : parent->adddirname(name.c_str(), date, attrs_of(c, true, from, &scratch)));
        if (!d)
            refuse("the library refused the directory " + std::string(c.p->raw_names ? "identifier '" : "name '") +
                   name + "': " + why());
    }
    made[lower(p)] = d;
    return d;
}

editableimgix::ixdir* editor::new_place(const std::string& path, context& c, std::string* name)
{
    const std::string p = clean(path);
    if (p == "/")
        refuse("names no file");
    editableimgix::ixdir* parent = make_dir(parent_path(p), c, false);
    *name = base_name(p);
    if (parent->lookupdir(name->c_str()))
        refuse(p + " exists already, as a directory");
    if (parent->lookupfile(name->c_str()))
        refuse(p + " exists already (use --replace)");
    return parent;
}

void editor::add_bytes(const std::string& path, std::shared_ptr<dravik::datasrc> r, context& c,
                       const local_entry* from)
{
    const int64_t n = r->size();
    if (n < 0 || n > int64_t(0xFFFFFFFFu))
        refuse("larger than 4 GiB - 1 byte, more than one ISO 9660 extent");
    std::string name;
    editableimgix::ixdir* parent = new_place(path, c, &name);
    const char* date = date_of(c, from).c_str();
    dravik::exattrs scratch;
    if (c.p->raw_names) {
        if (!parent->addfile(name.c_str(), date, r.get()))
            refuse("the library refused the file identifier '" + name + "': " + why());
    } else if (!parent->addfilename(name.c_str(), date, r.get(), attrs_of(c, false, from, &scratch))) {
        refuse("the library refused the file name '" + name + "': " + why());
    }
    readers.push_back(std::move(r));
}

void editor::add_link(const std::string& path, const local_entry& link, context& c)
{
    if (c.p->raw_names)
        refuse(link.path + ": a symbolic link, which --raw-names does not add");
    if (!ix->rockridge())
        refuse(link.path + ": a symbolic link, which needs Rock Ridge, and the image has none");
    std::string name;
    editableimgix::ixdir* parent = new_place(path, c, &name);
    if (!parent->addsymlinkname(name.c_str(), date_of(c, &link).c_str(), link.target.c_str(), &link.attrs))
        refuse("the library refused the symbolic link '" + name + "': " + why());
}

void editor::add_file(const std::string& path, const std::string& local, context& c,
                      const local_entry* from)
{
    std::string why;
    std::error_code ec;
    if (fs::is_directory(local, ec))
        refuse(local + ": is a directory (use --add-tree)");
    // Held open only while read: a tree may hold more files than descriptors.
    std::shared_ptr<dravik::datasrc> r = localfile::open(local, &why);
    if (!r)
        refuse("cannot read " + why);
    add_bytes(path, std::move(r), c, from);
}

void editor::add_tree(const std::string& path, const std::string& local, context& c)
{
    // The top directory may be a symbolic link to one; inside the tree no
    // link is followed, so no walk loops.
    const local_entry top = inspect_local(local, true, c.over);
    if (top.kind != local_kind::dir)
        refuse(local + ": not a directory");
    add_tree_dir(path, top, c);
}

void editor::add_tree_dir(const std::string& path, const local_entry& dir, context& c)
{
    make_dir(path, c, false, &dir);
    for (const std::string& k : local_children(dir.path)) {
        const local_entry e = inspect_local(k, false, c.over);
        const std::string at = clean(path) + "/" + fs::path(k).filename().string();
        if (e.kind == local_kind::dir)
            add_tree_dir(at, e, c);
        else if (e.kind == local_kind::link)
            add_link(at, e, c);
        else
            add_file(at, k, c, &e);
    }
}

// The directory that holds the existing file at path, and the file's
// name in *name, or a refusal.
editableimgix::ixdir* editor::holder(const std::string& path, context& c, std::string* name)
{
    const std::string p = clean(path);
    node there;
    if (!find(ix->ixroot(), p, &there))
        refuse(p + " is not in the image");
    if (there.isdir())
        refuse(p + " is a directory");
    *name = there.name;
    return make_dir(parent_path(p), c, false);
}

void editor::replace_file(const std::string& path, std::shared_ptr<dravik::datasrc> r, context& c)
{
    std::string name;
    editableimgix::ixdir* d = holder(path, c, &name);
    if (r->size() < 0 || r->size() > int64_t(0xFFFFFFFFu))
        refuse("larger than 4 GiB - 1 byte, more than one ISO 9660 extent");
    if (!d->replacefile(name.c_str(), c.file_date.c_str(), r.get()))
        refuse("the library refused to replace " + clean(path) + ": " + why());
    readers.push_back(std::move(r));
}

void editor::remove_file(const std::string& path, context& c)
{
    std::string name;
    editableimgix::ixdir* d = holder(path, c, &name);
    if (!d->removefile(name.c_str()))
        refuse("the library refused to remove " + clean(path) + ": " + why());
}

void editor::append_cmdline(const std::string& args, context& c)
{
    if (args.find_first_not_of(" \t") == std::string::npos)
        refuse("no arguments");
    if (args.find_first_of("\r\n") != std::string::npos)
        refuse("the arguments hold a line break");
    c.kernel.add += (c.kernel.add.empty() ? "" : " ") + args;
    if (!c.cmdline)
        c.cmdline = c.current;
}

void editor::remove_cmdline(const std::string& arg, context& c)
{
    if (arg.empty() || arg.find_first_of(" \t\r\n") != std::string::npos)
        refuse("not one kernel argument (a word, or KEY=*)");
    c.kernel.remove.push_back(arg);
    if (!c.cmdline)
        c.cmdline = c.current;
}

void editor::replace_cmdline(const std::string& value, context& c)
{
    std::pair<std::string, std::string> r;
    if (!split_replacement(value, &r))
        refuse("not OLD=NEW, two arguments split at a clear '=' (as many '=' in OLD as in NEW)");
    c.kernel.replace.push_back(r);
    if (!c.cmdline)
        c.cmdline = c.current;
}

void editor::edit_cmdline(context& c)
{
    std::vector<std::pair<std::string, std::string>> changed; // path, new text
    bool found = false;
    walk(ix->ixroot(), [&](const std::string& p, const node& e) {
        const loader kind = e.kind == dravik::ix_file ? config_kind(p) : loader::none;
        std::string text;
        if (kind == loader::none || !contents(ix, e, 1u << 20, &text))
            return;
        bool any = false, lines = false;
        std::string edited = edit_kernel_args(kind, text, c.kernel, &any, &lines);
        found = found || lines;
        if (any)
            changed.emplace_back(p, std::move(edited));
    });
    if (!found)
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
