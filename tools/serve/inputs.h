// What an edited image's bytes depend on besides the library: the source
// file, the edits files and every local file the edits read. Both servers
// date the entries an edit set adds by its newest input, so the same edits
// of the same files give the same bytes however often, and over whichever
// transport, the image is opened; and both take an input found changed as
// the end of the image that was made from it.
#ifndef EDITISO_SERVE_INPUTS_H
#define EDITISO_SERVE_INPUTS_H

#include "editor.h"
#include "plan.h"
#include "source.h"

#include <ctime>
#include <string>
#include <vector>

namespace editiso {

// One input file as it was when identified: device, inode, size and
// modification time ("missing" when it could not be examined).
struct stamp {
    std::string path;
    std::string id;
};

struct inputs {
    std::string etag;          // strong entity tag, quoted, of everything below
    time_t newest = 0;         // the newest modification time of the files
    std::vector<stamp> files;  // the source, the edits files, the local files, each tree's files
    size_t quick = 0;          // files[0, quick): the source, the edits files and named local files
};

// The inputs of the image that src_path with p's edits makes; files are
// the edits files p was read from. A local directory (--add-tree,
// --cloud-init) counts by its own identity and by each file under it. A
// source URL counts by src's identity (length, ETag, Last-Modified) and
// modification time.
inputs identify_inputs(const std::string& src_path, const std::vector<std::string>& files,
                       const plan& p, const upstream::source* src = nullptr);

// The first of in.files[0, count) whose identity is no longer the one
// taken, or "" when none changed. A source URL is not looked at here: its
// reader finds it changed (upstream::source::changed).
std::string changed_input(const inputs& in, size_t count);

// Checks that every local input of p is a regular file (or, where the edit
// takes one, a directory of regular files and directories), examined
// without blocking: a FIFO or a device is refused, never opened for
// reading. Unless root is empty, each must also lie inside root (after
// symbolic links are resolved). Returns "" or the reason for the first one
// refused.
std::string check_locals(const plan& p, const std::string& root);

// The edits files named by argv-style tokens ("--edits F", "--edits=F").
std::vector<std::string> edits_files_of(const std::vector<std::string>& tokens);

// Makes the entries p adds dated t unless p's own --file-date says
// otherwise: a first --file-date edit.
void date_additions(plan* p, time_t t);

} // namespace editiso

#endif
