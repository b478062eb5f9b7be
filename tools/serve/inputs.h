// What an edited image's bytes depend on besides the library: the source
// (a file or a URL, by its identity), the edits files and every local file the edits read. Both servers
// date the entries an edit set adds by its newest input, so the same edits
// of the same files give the same bytes however often, and over whichever
// transport, the image is opened.
#ifndef EDITISO_SERVE_INPUTS_H
#define EDITISO_SERVE_INPUTS_H

#include "editor.h"
#include "plan.h"
#include "source.h"

#include <ctime>
#include <string>
#include <vector>

namespace editiso {

struct inputs {
    std::string etag;  // strong entity tag, quoted, of everything below
    time_t newest = 0; // the newest modification time of the files
};

// The inputs of the image that src with p's edits makes; files are the
// edits files p was read from. A local directory (--add-tree) counts
// by its own modification time, not by its contents'.
inputs identify_inputs(const upstream::source& src, const std::vector<std::string>& files,
                       const plan& p);

// Makes the entries p adds dated t unless p's own --file-date says
// otherwise: a first --file-date edit.
void date_additions(plan* p, time_t t);

} // namespace editiso

#endif
