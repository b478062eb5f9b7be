/*
 * Reads source definitions from text and checks the resulting list. read_sources_file tidies each
 * line and passes it to parse_source, so both ways of giving a source obey the same rules.
 * Repeated names are not noticed while reading; check_sources finds them once the list is
 * complete.
 */
#include "sources.h"

#include "open.h"

#include <fstream>
#include <set>

namespace editiso {

std::string parse_source(const std::string& text, source_def* out)
{
    // Split at the first '=', so a path or URL may contain more of them.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        return "'" + text + "' is not NAME=PATH or NAME=URL";
    out->name = text.substr(0, eq);
    out->path = text.substr(eq + 1);
    if (!valid_image_name(out->name))
        return "'" + out->name +
               "': a source name is letters, digits, '.', '_' and '-', not starting with '.'";
    return "";
}

namespace {

std::string trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

} // namespace

std::string read_sources_file(const std::string& path, std::vector<source_def>* out)
{
    std::ifstream in(path);
    if (!in)
        return path + ": cannot read the sources file";
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Spaces around '=' go before parsing: "a = x.img" becomes "a=x.img", and a side of only
        // spaces becomes empty and is refused.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            line = trimmed(line.substr(0, eq)) + "=" + trimmed(line.substr(eq + 1));
        source_def d;
        const std::string why = parse_source(line, &d);
        if (!why.empty())
            return path + ":" + std::to_string(number) + ": " + why;
        // d.path[0] exists, since parse_source refuses an empty path. In "conf/list", "x.img"
        // becomes "conf/x.img".
        if (!upstream::is_url(d.path) && d.path[0] != '/')
            d.path = base + d.path;
        out->push_back(d);
    }
    // getline stops alike at the end and on a read error; bad() tells them apart. On any failure,
    // entries already appended stay in *out.
    return in.bad() ? path + ": cannot read the sources file" : "";
}

std::string check_sources(const std::vector<source_def>& list)
{
    if (list.empty())
        return "no source: give SRC, --source NAME=PATH or --sources FILE";
    std::set<std::string> seen;
    for (const source_def& d : list)
        if (!seen.insert(d.name).second)
            return "source " + d.name + ": named twice";
    return "";
}

} // namespace editiso
