// The library's facts of an edited image and its entries as JSON, for
// editiso info --json and ls --json (the schema: README, editiso(1)). The
// values are the library's slots as they stand; nothing is read here.
#ifndef EDITISO_REPORT_H
#define EDITISO_REPORT_H

#include "editableiso.h"
#include "tree.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace editiso {

// The names of the system area's kinds in f ("MBR", "GPT", ...), in the
// order of their bits; empty for an empty system area.
std::vector<std::string> sysarea_kinds(const dravik::ixfacts& f);

// The facts of ix (f, as facts() gave them) and its boot entries, as the
// members of info's object after "file", "bytes" and "editable".
nlohmann::json facts_json(dravik::editableimgix* ix, const dravik::ixfacts& f);

// The UDF volume of a bridge as info --json gives it ("udf"), null for an
// image without one; and as info's text line does.
nlohmann::json udf_json(dravik::editableimgix2* ix);
std::string udf_text(dravik::editableimgix2* ix);

// One entry as ls --json lists it; mode, uid and gid null without Rock
// Ridge PX, target null for what is not a symbolic link.
nlohmann::json entry_json(const node& n);

} // namespace editiso

#endif
