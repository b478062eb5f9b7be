#include "plan.h"

#include "messages.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace editiso {

namespace {

struct spec {
    const char* name;
    op kind;
    int shape; // 0: one value into path, 1: ISO=LOCAL, 2: one value into local
    const char* help;
};

const spec specs[] = {
    {"--add", op::add, 1, "ISO_PATH=LOCAL_FILE: add a file"},
    {"--add-tree", op::add_tree, 1, "ISO_DIR=LOCAL_DIR: add a directory tree, recursively"},
    {"--mkdir", op::mkdir, 0, "ISO_PATH: add an empty directory"},
    {"--replace", op::replace, 1, "ISO_PATH=LOCAL_FILE: replace an existing file's contents"},
    {"--rm", op::rm, 0, "ISO_PATH: remove a file"},
    {"--date", op::date, 0, "ISO8601: the volume modification date"},
    {"--file-date", op::file_date, 0,
     "ISO8601: the date of the entries added (default: now, UTC; --add-tree the local modification times)"},
    {"--owner", op::owner, 0, "UID:GID: the owner of the entries added (default: 0:0, --add-tree the local one)"},
    {"--file-mode", op::file_mode, 0,
     "MODE: the octal permission bits of the files added (default: 0444, --add-tree the local ones)"},
    {"--dir-mode", op::dir_mode, 0,
     "MODE: the octal permission bits of the directories added (default: 0555, --add-tree the local ones)"},
    {"--volid", op::volid, 0, "TEXT: the volume identifier (1 to 32 of A-Z, 0-9 and _; Joliet's its first 16)"},
    {"--append-cmdline", op::append_cmdline, 0,
     "ARGS: append kernel arguments (each one not there yet) in every isolinux/syslinux and GRUB "
     "configuration"},
    {"--remove-cmdline", op::remove_cmdline, 0, "ARG: remove a kernel argument (a word, or KEY=* for any value)"},
    {"--replace-cmdline", op::replace_cmdline, 0,
     "OLD=NEW: replace a kernel argument (a word, or KEY=*) by another"},
    {"--kickstart", op::kickstart, 2, "FILE: add /ks.cfg and inst.ks=cdrom:/ks.cfg"},
    {"--preseed", op::preseed, 2,
     "FILE: add /preseed.cfg and auto=true priority=critical preseed/file=/cdrom/preseed.cfg"},
    {"--cloud-init", op::cloud_init, 2,
     "DIR: add its user-data, meta-data (and network-config, vendor-data) under /nocloud and "
     "ds=nocloud;s=/cdrom/nocloud/"},
};

edit make(const spec& s, const std::string& value)
{
    edit e{s.kind, {}, {}, std::string(s.name) + " " + value};
    if (value.empty())
        throw CLI::ValidationError(s.name, "needs a value");
    if (s.shape == 0) {
        e.path = value;
    } else if (s.shape == 2) {
        e.local = value;
    } else {
        const size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
            throw CLI::ValidationError(s.name, "'" + value + "' is not ISO_PATH=LOCAL");
        e.path = value.substr(0, eq);
        e.local = value.substr(eq + 1);
        // --add /dir/=FILE: into /dir, under the local file's name.
        const std::string name = e.local.substr(e.local.rfind('/') + 1);
        if (s.kind == op::add && e.path.back() == '/') {
            if (name.empty() || name == "." || name == "..")
                throw CLI::ValidationError(s.name, "'" + value + "': the local file has no name to add it under");
            e.path += name;
        }
    }
    return e;
}

void add_options(CLI::App& app, plan& p, bool with_edits_file)
{
    for (const spec& s : specs) {
        app.add_option_function<std::string>(
               s.name, [&p, &s](const std::string& v) { p.edits.push_back(make(s, v)); }, s.help)
            ->trigger_on_parse()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->type_name("")
            ->group("Edits (in the order given; dates wherever given, kernel arguments after the rest)");
    }
    app.add_flag("--raw-names", p.raw_names,
                 "pass identifiers byte for byte (README.TXT;1) through the library's basic interface")
        ->group("Edits (in the order given; dates wherever given, kernel arguments after the rest)");
    if (with_edits_file)
        app.add_option_function<std::string>(
               "--edits", [&p](const std::string& f) { read_edits_file(f, p); },
               "FILE: more edits, one a line")
            ->trigger_on_parse()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->type_name("")
            ->group("Edits (in the order given; dates wherever given, kernel arguments after the rest)");
}

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A malformed line of an edits file: a usage error, its message as it is.
class line_error : public CLI::ParseError {
public:
    line_error(const std::string& where, const std::string& what)
        : CLI::ParseError("EditsFileError", where + what, CLI::ExitCodes::ValidationError)
    {
    }
};

// Whether an edits file line's option (--add, --add=/a=b) names an edit.
bool known(const std::string& token)
{
    const std::string name = token.substr(0, token.find('='));
    for (const spec& s : specs)
        if (name == s.name)
            return true;
    return name == "--raw-names";
}

// One line of an edits file as option tokens; where ("FILE:N: ") for the
// message of a value whose quote is not closed.
std::vector<std::string> line_tokens(const std::string& raw, const std::string& where)
{
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#')
        return {};
    if (line[0] != '-')
        line = "--" + line;
    const size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos)
        return {line};
    std::string value = trim(line.substr(sp));
    if (!value.empty() && value.front() == '"') {
        if (value.size() < 2 || value.back() != '"')
            throw line_error(where, "the quote before " + value + " is not closed");
        value = value.substr(1, value.size() - 2);
    }
    return {line.substr(0, sp), value};
}

// A "source NAME" line: the one source the edits are made from.
void source_line(const std::vector<std::string>& tokens, const std::string& where, plan& p)
{
    const std::string name =
        tokens.size() > 1 ? tokens[1] : tokens[0].substr(std::min(tokens[0].size(), size_t(9)));
    if (name.empty() || name.find_first_of(" \t") != std::string::npos)
        throw line_error(where, "source: needs one source name");
    if (!p.source.empty())
        throw line_error(where, "source: named twice (" + p.source + ", " + name + ")");
    p.source = name;
}

bool has_local(op k)
{
    return k == op::add || k == op::add_tree || k == op::replace || k == op::kickstart ||
           k == op::preseed || k == op::cloud_init;
}

} // namespace

void add_edit_options(CLI::App& app, plan& p)
{
    add_options(app, p, true);
}

void read_edits_file(const std::string& path, plan& p)
{
    std::ifstream in(path);
    if (!in)
        throw refused(path + ": cannot read the edits file");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw refused(path + ": cannot read the edits file");
    p.edits_files.push_back(path);
    const size_t slash = path.rfind('/');
    read_edits_text(text.str(), path, slash == std::string::npos ? "" : path.substr(0, slash + 1), p);
}

void read_edits_text(const std::string& text, const std::string& name, const std::string& base,
                     plan& p)
{
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        std::vector<std::string> tokens = line_tokens(line, where);
        if (tokens.empty())
            continue;
        if (tokens[0] == "--source" || tokens[0].compare(0, 9, "--source=") == 0) {
            source_line(tokens, where, p);
            continue;
        }
        if (!known(tokens[0]))
            throw line_error(where, tokens[0].substr(2, tokens[0].find('=') - 2) +
                                        ": not an edit (the edits are the options of editiso write --help)");
        const size_t first = p.edits.size();
        CLI::App nested("edits file " + name);
        add_options(nested, p, false);
        std::reverse(tokens.begin(), tokens.end());
        try {
            nested.parse(tokens);
        } catch (const CLI::ParseError& e) {
            throw line_error(where, usage_sentence(e, "an edits file line"));
        }
        // Relative local paths are taken from base.
        for (size_t i = first; i < p.edits.size(); ++i)
            if (has_local(p.edits[i].kind) && !p.edits[i].local.empty() && p.edits[i].local[0] != '/')
                p.edits[i].local = base + p.edits[i].local;
    }
}

std::string edit_value(const edit& e)
{
    switch (e.kind) {
    case op::add:
    case op::add_tree:
    case op::replace:
        return e.path + "=" + e.local;
    case op::kickstart:
    case op::preseed:
    case op::cloud_init:
        return e.local;
    default:
        return e.path;
    }
}

std::string edit_option(const edit& e)
{
    const std::string option = e.given.substr(0, e.given.find(' '));
    return option.substr(option.find_first_not_of('-'));
}

std::string edits_line(const edit& e)
{
    return edit_option(e) + " \"" + edit_value(e) + "\"";
}

int parse_tokens(const std::vector<std::string>& tokens, plan& p, std::string* why)
{
    CLI::App app("edits");
    add_edit_options(app, p);
    std::vector<std::string> args(tokens.rbegin(), tokens.rend());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        *why = "help is not an edit (nbdkit editiso --help lists the parameters)";
        return 2;
    } catch (const CLI::ParseError& e) {
        *why = usage_sentence(e, "the edits");
        return 2;
    } catch (const refused& e) {
        *why = e.what();
        return 1;
    }
    return 0;
}

std::string describe(const edit& e)
{
    return e.given;
}

} // namespace editiso
