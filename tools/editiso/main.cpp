// editiso: the command-line host of the library.
//   editiso write SRC.iso -o OUT.iso|- [edits]
//   editiso info SRC.iso
//   editiso ls SRC.iso [PATH] [edits]
//   editiso serve nbd|http SRC.iso [edits] [--listen ADDRESS:PORT] (tools/serve)
// Exit status: 0 done, 1 a refused source or edit (or a failed read or
// write), 2 a usage error. Every refusal is one line on standard error.
#include "command.h"
#include "editor.h"
#include "inspect.h"
#include "isoread.h"
#include "messages.h"
#include "output.h"
#include "plan.h"
#include "open.h"
#include "sourceopts.h"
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

int run_info(const std::string& path, const upstream::options& from)
{
    std::string why;
    std::shared_ptr<upstream::source> src = upstream::open_source(path, from, &why);
    if (!src)
        return fail(exit_refused, "cannot read " + why);
    const inspection in = inspect(reader_of(src.get()), uint64_t(src->size()));
    if (!src->error().empty())
        return fail(exit_refused, src->error());
    printf("file:          %s (%llu bytes)\n", path.c_str(), (unsigned long long)in.bytes);
    if (!in.iso9660) {
        printf("editable:      no: %s\n", in.refused_for.c_str());
        return exit_refused;
    }
    printf("volume id:     %s\n", in.volume_id.c_str());
    printf("volume size:   %u blocks of %u bytes (%llu bytes)\n", in.blocks, in.lbsize,
           (unsigned long long)(uint64_t(in.blocks) * in.lbsize));
    std::string d;
    for (const std::string& s : in.descriptors)
        d += (d.empty() ? "" : ", ") + s;
    printf("descriptors:   %s\n", d.c_str());
    if (in.eltorito)
        printf("boot catalog:  sector %u%s\n", in.catalog, in.catalog_valid ? "" : " (not valid)");
    for (size_t i = 0; i < in.boot.size(); ++i) {
        const boot_entry& b = in.boot[i];
        printf("boot entry %zu:  %s, %s, %s, sector %u, %u x 512 bytes%s%s%s\n", i + 1,
               b.platform.c_str(), b.bootable ? "bootable" : "not bootable", b.media.c_str(),
               b.load_rba, b.sectors, b.image.empty() ? "" : ", ", b.image.c_str(),
               b.info_table ? ", boot info table" : "");
    }
    std::string h;
    for (const std::string& s : in.hybrid)
        h += (h.empty() ? "" : ", ") + s;
    printf("hybrid:        %s\n", h.empty() ? "none" : h.c_str());
    printf("rock ridge:    %s\n", yesno(in.rock_ridge).c_str());
    printf("joliet:        %s\n", yesno(in.joliet).c_str());
    printf("udf:           %s\n", yesno(in.udf).c_str());
    install_hooks();
    std::unique_ptr<editor> ed;
    if (editor::open(src, false, &ed, &why) != 0) {
        printf("editable:      no: %s\n", in.refused_for.c_str());
        return exit_refused; // scripts test for it
    }
    printf("editable:      yes%s\n", ed->extended() ? "" : " (today's interface: no Rock Ridge, adds only)");
    return 0;
}

std::string date_text(const unsigned char* d)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", 1900 + d[0], d[1], d[2], d[3], d[4]);
    return buf;
}

int run_ls(const std::string& path, const std::string& dir, const plan& p,
           const upstream::options& from)
{
    std::unique_ptr<editor> ed;
    if (int rc = edited(path, from, p, &ed))
        return rc;
    volume v(reader_of(ed->image()));
    entry d;
    if (!v.ok() || !v.lookup(dir, &d))
        return fail(exit_refused, dir + ": not in the image");
    std::vector<entry> kids;
    if (!d.dir)
        kids.push_back(d);
    else if (!v.list(d, &kids))
        return fail(exit_refused, dir + ": cannot read the directory");
    for (const entry& k : kids) {
        const std::string id = k.name.empty() || k.name == k.id ? "" : "  [" + k.id + "]";
        printf("%c %10u  %s  %s%s%s\n", k.dir ? 'd' : '-', k.size, date_text(k.date).c_str(),
               k.shown().c_str(), k.dir ? "/" : "", id.c_str());
    }
    return 0;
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

    std::string ls_src, ls_dir = "/";
    plan ls_plan;
    CLI::App* ls = app.add_subcommand("ls", "List a directory of the edited image");
    ls->add_option("SRC", ls_src, "source image: a file, or an http:// or https:// URL")->required();
    ls->add_option("PATH", ls_dir, "directory (default /)");
    add_edit_options(*ls, ls_plan);
    upstream::options ls_from;
    add_source_options(*ls, &ls_from);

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
        return run_info(info_src, info_from);
    if (*srv)
        return run_serve(sv);
    return run_ls(ls_src, ls_dir, ls_plan, ls_from);
}
