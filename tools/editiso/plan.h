// The edits of one image, in the order given: from the command line, from
// an edits file (one edit a line), or from any argv-style token list (the
// servers' parameters).
#ifndef EDITISO_PLAN_H
#define EDITISO_PLAN_H

#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace editiso {

enum class op {
    add,            // path = ISO path, local = local file
    add_tree,       // path = ISO directory, local = local directory
    mkdir,          // path = ISO path
    replace,        // path = ISO path, local = local file
    rm,             // path = ISO path
    date,           // path = volume modification date
    file_date,      // path = date of the entries added
    volid,          // path = volume identifier
    owner,          // path = UID:GID of the entries added
    file_mode,      // path = octal permission bits of the files added
    dir_mode,       // path = octal permission bits of the directories added
    append_cmdline, // path = kernel arguments
    remove_cmdline, // path = a kernel argument, or KEY=*
    replace_cmdline, // path = OLD=NEW kernel arguments
    kickstart,      // local = kickstart file
    preseed,        // local = preseed file
    cloud_init,     // local = NoCloud seed directory
};

struct edit {
    op kind;
    std::string path;  // ISO path, date text or kernel arguments
    std::string local; // local file or directory
    std::string given; // the option as the user wrote it, for messages
};

struct plan {
    std::vector<edit> edits;
    std::vector<std::string> edits_files; // the edits files read, in order
    bool raw_names = false; // identifiers byte for byte through today's interface
    std::string source;     // the source an edits file's "source NAME" line names ("": none)
};

// Thrown by the parse functions for an edit that is well-formed but cannot
// be taken (an edits file that cannot be read): exit status 1.
class refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registers every edit option on app (a command or subcommand), appending
// each occurrence to p in the order given. --edits FILE reads the file's
// lines as more edits. Malformed values raise CLI11's ValidationError at
// parse time; an unreadable edits file raises refused.
void add_edit_options(CLI::App& app, plan& p);

// Parses argv-style tokens ("--add", "/ks.cfg=ks.cfg", "--rm=/x", ...) into
// p. Returns 0, or 2 for a usage error and 1 for a refused edit, with a
// one-line reason in *why.
int parse_tokens(const std::vector<std::string>& tokens, plan& p, std::string* why);

// Reads an edits file into p: one edit a line, as "--add /a=b", "add /a=b"
// or "--add=/a=b"; blank lines and lines starting with # are skipped;
// relative local paths are taken from the file's directory. Throws refused
// when the file cannot be read and CLI::ParseError for a malformed line.
void read_edits_file(const std::string& path, plan& p);

// Reads the lines of text as an edits file named where (for messages)
// whose relative local paths are taken from base (a directory ending in
// '/', or "" to keep them as written). A "source NAME" line (at most one)
// sets p.source; the commands that are given their source ignore it.
// Throws CLI::ParseError for a malformed line.
void read_edits_text(const std::string& text, const std::string& where,
                     const std::string& base, plan& p);

// The value of e as its option takes it ("/ks.cfg=ks.cfg" for --add).
std::string edit_value(const edit& e);

// The option of e without its dashes ("add").
std::string edit_option(const edit& e);

// One line of an edits file that reads back as e.
std::string edits_line(const edit& e);

// The words of an option for messages: "--add /x=y".
std::string describe(const edit& e);

} // namespace editiso

#endif
