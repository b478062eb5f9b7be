// The sources one server serves, each under a name: given as NAME=PATH or
// NAME=URL by --source, or one a line in a sources file.
#ifndef EDITISO_SERVE_SOURCES_H
#define EDITISO_SERVE_SOURCES_H

#include "pool.h"

#include <string>
#include <vector>

namespace editiso {

// Parses "NAME=PATH" or "NAME=URL" into *out. Returns "" or why it is
// refused (no '=', an empty side, a name refused by valid_image_name).
std::string parse_source(const std::string& text, source_def* out);

// Appends the sources of a sources file: one NAME=PATH or NAME=URL a
// line, spaces around it and around its '=' ignored, blank lines and lines starting with #
// skipped; a relative PATH is taken from the file's directory. Returns ""
// or why the file is refused ("FILE:N: reason" for a line).
std::string read_sources_file(const std::string& path, std::vector<source_def>* out);

// Returns "" when list names at least one source and no name twice, or
// why it is refused.
std::string check_sources(const std::vector<source_def>& list);

} // namespace editiso

#endif
