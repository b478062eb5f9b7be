// editiso: the command-line host of the library.
//   editiso write SRC.iso -o OUT.iso|- [edits]
//   editiso info SRC.iso [--json]
//   editiso ls SRC.iso [PATH] [edits] [--json]
//   editiso cat SRC.iso PATH [edits]
//   editiso extract SRC.iso PATH... -C DIR [--force] [edits]
//   editiso serve nbd|http SRC.iso [edits] [--listen ADDRESS:PORT] (tools/serve)
// Exit status: 0 done, 1 a refused source or edit (or a failed read or
// write), 2 a usage error. Every refusal is one line on standard error.
#include "command.h"
#include "editor.h"
#include "extract.h"
#include "messages.h"
#include "output.h"
#include "plan.h"
#include "report.h"
#include "open.h"
#include "source.h"
#include "sourceopts.h"
#include "tree.h"
#include "write.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace editiso;

const int exit_refused = 1, exit_usage = 2;

int fail(int code, const std::string& why)
{
    fprintf(stderr, "editiso: %s\n", why.c_str());
    return code;
}

// Opens the source (*src) and applies the plan; 0, or the exit status.
int edited(const std::string& path, const upstream::options& from, const plan& p,
           std::unique_ptr<editor>* ed, std::shared_ptr<upstream::source>* opened = nullptr)
{
    std::string why;
    std::shared_ptr<upstream::source> src = upstream::open_source(path, from, &why);
    if (opened)
        *opened = src;
    if (!src)
        return fail(exit_refused, "cannot read " + why);
    install_hooks();
    if (editor::open(src, p.raw_names, ed, &why) != 0)
        return fail(exit_refused, upstream::cause(*src, path + ": " + why));
    if ((*ed)->apply(p, &why) != 0)
        return fail(exit_refused, why);
    return 0;
}

// The library's sentence on a system area it keeps as is without
// following the edit (a disk view that no longer matches), else "".
std::string unmaintained_sysarea(const dravik::ixfacts& f)
{
    if (f.sakinds == 0 || (f.flags & IX_SYSMAINTAINED))
        return "";
    return f.sysarea;
}

// Warns on standard error when the edited image keeps a system area whose
// disk view it does not maintain; the write goes on.
void warn_sysarea(editor* ed)
{
    dravik::ixfacts f;
    if (!ed->inspected()->facts(&f))
        return;
    const std::string s = unmaintained_sysarea(f);
    if (!s.empty())
        fprintf(stderr, "editiso: warning: the system area is %s\n", s.c_str());
}

struct write_args {
    std::string src, out;
    bool quiet = false, progress = false;
    plan p;
    upstream::options from;
};

int run_write(const write_args& a)
{
    const bool to_stdout = a.out == "-";
    if (to_stdout && isatty(1))
        return fail(exit_usage, "write: standard output is a terminal; give -o FILE");
    const std::string input = to_stdout ? "" : input_at(a.out, a.src, a.p);
    if (input == a.src && !input.empty())
        return fail(exit_refused, a.out + ": is the source image itself");
    if (!input.empty())
        return fail(exit_refused, a.out + ": is an input of the edit (" + input + ")");
    std::unique_ptr<editor> ed;
    std::shared_ptr<upstream::source> src;
    if (int rc = edited(a.src, a.from, a.p, &ed, &src))
        return rc;
    warn_sysarea(ed.get());
    output out;
    std::string why;
    if (!to_stdout && out.open(a.out, &why) != 0)
        return fail(exit_refused, a.out + ": " + why);
    const bool bar = !a.quiet && (a.progress || isatty(2));
    int rc = write_image(ed->image(), to_stdout ? 1 : out.fd(), bar, &why);
    if (rc != 0)
        why = upstream::cause(*src, why);
    else if (!to_stdout)
        rc = out.commit(&why);
    if (rc != 0)
        return fail(exit_refused, a.out + ": " + why);
    return 0;
}

std::string yesno(bool b)
{
    return b ? "yes" : "no";
}

const char* platform_name(uint32_t id)
{
    switch (id) {
    case 0x00: return "BIOS (x86)";
    case 0x01: return "PowerPC";
    case 0x02: return "Mac";
    case 0xEF: return "UEFI";
    default: return "another platform";
    }
}

std::string media_name(uint32_t m)
{
    static const char* names[] = {"no emulation", "1.2M floppy", "1.44M floppy", "2.88M floppy",
                                  "hard disk"};
    return m < 5 ? names[m] : "media " + std::to_string(m);
}

// The system area as the library keeps it.
std::string hybrid_text(const dravik::ixfacts& f)
{
    std::string h;
    for (const std::string& k : sysarea_kinds(f))
        h += (h.empty() ? "" : ", ") + k;
    if (h.empty())
        return "none";
    return h + ((f.flags & IX_SYSMAINTAINED) ? " (maintained: follows the edit)"
                                              : std::string(" (") + f.sysarea + ")");
}

// Prints j on standard output, bytes that are not UTF-8 replaced.
void print_json(const nlohmann::json& j)
{
    printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// What the library says of the source: its facts, or the reason it
// refuses it; with json, as one object (README, editiso(1)).
int run_info(const std::string& path, const upstream::options& from, bool json)
{
    std::string why;
    std::shared_ptr<upstream::source> src = upstream::open_source(path, from, &why);
    if (!src)
        return fail(exit_refused, "cannot read " + why);
    nlohmann::json j = {{"file", path}, {"bytes", src->size()}};
    if (!json)
        printf("file:          %s (%llu bytes)\n", path.c_str(), (unsigned long long)src->size());
    install_hooks();
    std::unique_ptr<editor> ed;
    int32_t code = dravik::ix_none;
    if (editor::open(src, false, &ed, &why, &code) != 0) {
        if (!src->error().empty())
            return fail(exit_refused, src->error()); // it could not be read
        const std::string prefix = "refused source: ";
        const std::string text = why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why;
        j["editable"] = false;
        j["reason"] = {{"code", code}, {"text", text}};
        if (json)
            print_json(j);
        else
            printf("editable:      no: %s\n", text.c_str());
        return exit_refused; // scripts test for it
    }
    dravik::editableimgix* ix = ed->inspected();
    dravik::ixfacts f;
    if (!ix->facts(&f)) {
        const char* t = "";
        ix->reason(&t);
        return fail(exit_refused, path + ": " + t);
    }
    if (json) {
        j["editable"] = true;
        j.update(facts_json(ix, f));
        j["udf"] = udf_json(ed->inspected());
        print_json(j);
        return 0;
    }
    const uint32_t L = ix->lbsize();
    printf("volume id:     %s\n", f.volid);
    printf("volume size:   %u blocks of %u bytes (%llu bytes)\n", f.volspace, L,
           (unsigned long long)(uint64_t(f.volspace) * L));
    printf("boot catalog:  sector %llu\n", (unsigned long long)(uint64_t(f.catalog) * L / 2048));
    for (uint32_t i = 0; i < f.bootcount; ++i) {
        dravik::ixboot b;
        if (!ix->bootentry(i, &b))
            continue;
        printf("boot entry %u:  %s, %s, %s, sector %llu, %u x 512 bytes%s%s%s\n", i + 1,
               platform_name(b.platform), b.bootable ? "bootable" : "not bootable",
               media_name(b.emulation).c_str(), (unsigned long long)(uint64_t(b.lb) * L / 2048),
               b.loadsize, *b.path ? ", " : "", b.path, b.infotable ? ", boot info table" : "");
    }
    printf("hybrid:        %s\n", hybrid_text(f).c_str());
    const std::string sysarea = unmaintained_sysarea(f);
    if (!sysarea.empty())
        printf("system area:   %s\n", sysarea.c_str());
    printf("rock ridge:    %s\n", yesno(f.flags & IX_ROCKRIDGE).c_str());
    printf("joliet:        %s\n", yesno(f.flags & IX_JOLIET).c_str());
    printf("partition offset tree: %s\n", yesno(f.flags & IX_PARTITION).c_str());
    printf("data after the volume: %s\n", yesno(f.flags & IX_TRAILING).c_str());
    printf("udf:           %s\n", udf_text(ed->inspected()).c_str());
    printf("editable:      yes\n");
    return 0;
}

// "YYYY-MM-DD hh:mm" of the library's date text.
std::string date_text(const std::string& d)
{
    std::string s = d.substr(0, 16);
    if (s.size() > 10)
        s[10] = ' ';
    return s;
}

// Opens the source, applies the plan and finds name in the edited tree
// (*ed, *out); 0, or the exit status.
int located(const std::string& path, const upstream::options& from, const plan& p,
            const std::string& name, std::unique_ptr<editor>* ed, node* out)
{
    if (int rc = edited(path, from, p, ed))
        return rc;
    if (!find((*ed)->inspected()->ixroot(), name, out))
        return fail(exit_refused, name + ": not in the image");
    return 0;
}

// The directory (or the one entry) at dir of the edited image; with json,
// as an array of objects (README, editiso(1)).
int run_ls(const std::string& path, const std::string& dir, const plan& p,
           const upstream::options& from, bool json)
{
    std::unique_ptr<editor> ed;
    node d;
    if (int rc = located(path, from, p, dir, &ed, &d))
        return rc;
    std::vector<node> kids;
    if (!d.isdir())
        kids.push_back(d);
    else
        kids = list(d.dir);
    if (json) {
        nlohmann::json a = nlohmann::json::array();
        for (const node& k : kids)
            a.push_back(entry_json(k));
        print_json(a);
        return 0;
    }
    for (const node& k : kids) {
        std::string plain = k.id.substr(0, k.id.find(';'));
        if (!plain.empty() && plain.back() == '.')
            plain.pop_back();
        const std::string id = k.name == k.id || k.name == plain ? "" : "  [" + k.id + "]";
        const char type = k.isdir() ? 'd' : k.kind == dravik::ix_symlink ? 'l' : '-';
        const std::string link = k.kind == dravik::ix_symlink ? " -> " + k.target : "";
        printf("%c %10llu  %s  %s%s%s%s\n", type, (unsigned long long)k.length,
               date_text(k.date).c_str(), k.name.c_str(), k.isdir() ? "/" : "", link.c_str(),
               id.c_str());
    }
    return 0;
}

struct copy_args {
    std::string src, dir;
    std::vector<std::string> paths;
    bool force = false;
    plan p;
    upstream::options from;
};

// The file at a.paths[0] of the edited image to standard output.
int run_cat(const copy_args& a)
{
    std::unique_ptr<editor> ed;
    node n;
    if (int rc = located(a.src, a.from, a.p, a.paths[0], &ed, &n))
        return rc;
    if (n.isdir())
        return fail(exit_refused, a.paths[0] + ": is a directory");
    std::string why;
    if (copy_file(ed->inspected(), n, 1, &why) != 0)
        return fail(exit_refused, why);
    return 0;
}

// Each of a.paths of the edited image written below a.dir; the root's
// entries themselves for "/".
int run_extract(const copy_args& a)
{
    std::unique_ptr<editor> ed;
    if (int rc = edited(a.src, a.from, a.p, &ed))
        return rc;
    std::string why;
    for (const std::string& path : a.paths) {
        node n;
        if (!find(ed->inspected()->ixroot(), path, &n))
            return fail(exit_refused, path + ": not in the image");
        const std::vector<node> all = split_path(path).empty() ? list(n.dir) : std::vector<node>{n};
        for (const node& k : all)
            if (extract(ed->inspected(), k, a.dir, a.force, &why) != 0)
                return fail(exit_refused, why);
    }
    return 0;
}

// Adds the cat and extract commands, their arguments into *c and *x.
void add_copy_commands(CLI::App& app, copy_args* c, copy_args* x, CLI::App** cat, CLI::App** ext)
{
    *cat = app.add_subcommand("cat", "Write a file of the edited image to standard output");
    (*cat)->add_option("SRC", c->src, "source image: a file, or an http:// or https:// URL")->required();
    (*cat)->add_option("PATH", c->paths, "the file, as ls names it")->required()->expected(1);
    add_edit_options(**cat, c->p);
    add_source_options(**cat, &c->from);
    *ext = app.add_subcommand("extract", "Copy files or directories of the edited image out");
    (*ext)->add_option("SRC", x->src, "source image: a file, or an http:// or https:// URL")->required();
    (*ext)->add_option("PATH", x->paths, "files or directories, as ls names them")->required();
    (*ext)->add_option("-C,--directory", x->dir, "the existing directory to write them below")
        ->required()
        ->check(CLI::ExistingDirectory);
    (*ext)->add_flag("--force", x->force, "replace existing files");
    add_edit_options(**ext, x->p);
    add_source_options(**ext, &x->from);
}

// Usage errors as one line and exit status 2; --help as 0. word: the
// command line's first argument.
int usage(CLI::App& app, const CLI::ParseError& e, const std::string& word)
{
    if (e.get_exit_code() == 0)
        return app.exit(e);
    std::string command = "editiso";
    for (const CLI::App* sub : app.get_subcommands())
        command += " " + sub->get_name();
    fprintf(stderr, "editiso: %s\nRun 'editiso --help' (or 'editiso COMMAND --help') for more.\n",
            usage_sentence(e, command, word).c_str());
    return exit_usage;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Edit a bootable ISO 9660 image without writing it: write the edited image, "
                 "inspect a source, or list the edited tree.",
                 "editiso");
    app.require_subcommand(1);
    app.set_version_flag("--version", "editiso 0.1");

    write_args w;
    CLI::App* wr = app.add_subcommand("write", "Write the edited image to a file or to standard output");
    wr->add_option("SRC", w.src, "source image: a file, or an http:// or https:// URL")->required();
    wr->add_option("-o,--output", w.out, "OUT.iso, or - for standard output")->required();
    wr->add_flag("-q,--quiet", w.quiet, "no progress line");
    wr->add_flag("--progress", w.progress, "a progress line even when standard error is not a terminal");
    add_edit_options(*wr, w.p);
    add_source_options(*wr, &w.from);

    std::string info_src;
    CLI::App* inf = app.add_subcommand("info", "What a source holds, and whether it can be edited");
    inf->add_option("SRC", info_src, "source image: a file, or an http:// or https:// URL")->required();
    upstream::options info_from;
    add_source_options(*inf, &info_from);
    bool info_json = false;
    inf->add_flag("--json", info_json, "one JSON object (the schema: editiso(1))");

    std::string ls_src, ls_dir = "/";
    plan ls_plan;
    CLI::App* ls = app.add_subcommand("ls", "List a directory of the edited image");
    ls->add_option("SRC", ls_src, "source image: a file, or an http:// or https:// URL")->required();
    ls->add_option("PATH", ls_dir, "directory (default /)");
    add_edit_options(*ls, ls_plan);
    upstream::options ls_from;
    add_source_options(*ls, &ls_from);
    bool ls_json = false;
    ls->add_flag("--json", ls_json, "a JSON array of the entries (the schema: editiso(1))");

    copy_args ca, xa;
    CLI::App *cat = nullptr, *ext = nullptr;
    add_copy_commands(app, &ca, &xa, &cat, &ext);

    serve_args sv;
    CLI::App* srv = add_serve_command(app, &sv);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return usage(app, e, argc > 1 ? argv[1] : "");
    } catch (const refused& e) {
        return fail(exit_refused, e.what());
    }
    if (*wr)
        return run_write(w);
    if (*inf)
        return run_info(info_src, info_from, info_json);
    if (*srv)
        return run_serve(sv);
    if (*cat)
        return run_cat(ca);
    if (*ext)
        return run_extract(xa);
    return run_ls(ls_src, ls_dir, ls_plan, ls_from, ls_json);
}
