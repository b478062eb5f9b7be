// An edited image: a source opened with the library and a plan's edits
// applied to it, in order, through the library's public interface. This is
// the part that every editiso front end shares (the command line, the NBD
// plugin, the HTTP server):
//
//     editiso::install_hooks();                       // once per process
//     std::string why;
//     auto src = editiso::source::open("in.iso", &why);
//     editiso::plan p;
//     int rc = editiso::parse_tokens({"--add", "/ks.cfg=ks.cfg"}, p, &why);
//     std::unique_ptr<editiso::editor> ed;
//     if (rc == 0 && src)
//         rc = editiso::editor::open(src, &ed, &why);  // 1: refused source
//     if (rc == 0)
//         rc = ed->apply(p, &why);                      // 1: refused edit
//     // ed->image()->getlbs(...), ed->bytes(); one thread at a time per editor
//
// Every failure is 1 (or 2 for a usage error from parse_tokens) with one
// line in *why that says what and why.
#ifndef EDITISO_EDITOR_H
#define EDITISO_EDITOR_H

#include "editableiso.h"
#include "localtree.h"
#include "plan.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace editiso {

class heard;

// Installs malloc and free as the library's memory hooks. Call once, before
// the first editor is opened; idempotent.
void install_hooks();

class editor {
public:
    // Opens src with the library in the inspection mode, second level
    // (extended: Rock Ridge kept, editing by name, the tree listed and its
    // files' extents placed by the library). With
    // raw_names the edits add entries by ISO 9660 identifier, byte for
    // byte, in the same mode. Returns 0 and the editor in *out, or 1 and
    // the library's reason in *why ("refused source: ...") and, when code
    // is not null, its ixcode in *code. The editor keeps src alive.
    static int open(std::shared_ptr<dravik::datasrc> src, bool raw_names,
                    std::unique_ptr<editor>* out, std::string* why, int32_t* code = nullptr);
    // Opens src as open() does, in the mode whose images share one loaded
    // tree (further()) where the library has it; shared() tells which.
    // When src is a dravik::refusalsrc, the images also seal (seal()) where
    // the library can.
    static int open_shared(std::shared_ptr<dravik::datasrc> src, std::unique_ptr<editor>* out,
                           std::string* why);
    // Opens a further, unedited image of this editor's source that shares
    // its loaded tree. Requires shared(); the images of one source are one
    // thread at a time together. Returns 0, or 1 when memory fails.
    int further(std::unique_ptr<editor>* out, std::string* why) const;
    // Seals the image once its edits are made (editableimgix::seal): its
    // reads may then run from many threads at once. False when the library
    // or the mode it was opened in cannot seal, or sealing failed.
    bool seal();
    ~editor(); // releases the image, then every reader it used
    editor(const editor&) = delete;
    editor& operator=(const editor&) = delete;

    // Applies p's edits in the order given. Returns 0, or 1 and "EDIT: why"
    // in *why; the edits before the refused one stay applied.
    int apply(const plan& p, std::string* why);

    dravik::editableimg* image() const { return img; }
    // The image's inspection interface, second level (the same object).
    dravik::editableimgix2* inspected() const { return ix; }
    // The extended interface of the image (the same object).
    dravik::editableimgex* extended() const { return ix; }
    // True when the image was opened in the shared mode.
    bool shared() const { return sh != nullptr; }
    // True when the images further() gives take every edit this one would:
    // not so for a UDF bridge, whose UDF tree the shared mode does not
    // edit (its images are then each opened on their own).
    bool further_edits() const;
    // Size of the edited image in bytes.
    uint64_t bytes() const { return uint64_t(img->lbcnt()) * img->lbsize(); }

private:
    editor(std::shared_ptr<dravik::datasrc> src, std::unique_ptr<heard> reader,
           dravik::editableimgix2* ix);

    struct context;
    void one(const edit& e, context& c);
    // The additions; from, when not null, is the local entry of --add-tree
    // whose date and attributes the entry records.
    void add_file(const std::string& path, const std::string& local, context& c,
                  const local_entry* from = nullptr);
    void add_tree(const std::string& path, const std::string& local, context& c);
    void add_tree_dir(const std::string& path, const local_entry& dir, context& c);
    void add_link(const std::string& path, const local_entry& link, context& c);
    dravik::editableimgix::ixdir* make_dir(const std::string& path, context& c, bool must_be_new,
                                           const local_entry* from = nullptr);
    void add_bytes(const std::string& path, std::shared_ptr<dravik::datasrc> r, context& c,
                   const local_entry* from = nullptr);
    // The directory where a new entry at path goes, and its name in *name;
    // a refusal when the path names the root or an existing entry.
    dravik::editableimgix::ixdir* new_place(const std::string& path, context& c, std::string* name);
    // The date and the attributes (null for the library's defaults) an
    // addition records.
    static const std::string& date_of(const context& c, const local_entry* from);
    static const dravik::exattrs* attrs_of(const context& c, bool isdir, const local_entry* from,
                                           dravik::exattrs* scratch);
    void replace_file(const std::string& path, std::shared_ptr<dravik::datasrc> r, context& c);
    void remove_file(const std::string& path, context& c);
    dravik::editableimgix::ixdir* holder(const std::string& path, context& c, std::string* name);
    // Kernel argument edits are gathered as given and made on the
    // configurations once every other edit is (edit_cmdline).
    void append_cmdline(const std::string& args, context& c);
    void remove_cmdline(const std::string& arg, context& c);
    void replace_cmdline(const std::string& value, context& c);
    void edit_cmdline(context& c);
    // The library's reason of its last refusal.
    std::string why() const;

    std::shared_ptr<dravik::datasrc> source;
    std::unique_ptr<heard> reader; // the source as the library reads it
    dravik::editableimg* img;
    dravik::editableimgix2* ix;
    dravik::editableimgsh* sh = nullptr; // the shared mode's interface, or null
    std::vector<std::shared_ptr<dravik::datasrc>> readers; // added contents
    std::map<std::string, dravik::editableimgix::ixdir*> made; // lower-cased path -> directory
};

// Parses tokens, opens the file src_path and applies the edits: what a
// server does for one edit set. Returns 0, 1 or 2 as above.
int open_edited(std::shared_ptr<dravik::datasrc> src, const std::vector<std::string>& tokens,
                std::unique_ptr<editor>* out, std::string* why);

// A date as the library takes it from what a person writes: "2026-12-22"
// and "2026-12-22T10:00:00" are taken as UTC. Empty when text is not a date.
std::string normalize_date(const std::string& text, bool dir_year_range);

// t in UTC as strftime's format writes it (at most 63 bytes).
std::string utc_text(time_t t, const char* format);

// The current time, UTC, as the library takes it.
std::string now_utc();

} // namespace editiso

#endif
