#include "messages.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace editiso {

namespace {

// A bound as people write it: "1", "0.5", not "1.000000".
std::string number(const std::string& text)
{
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// "--threads: Value 0 not in range 1 to 1024" (CLI::Range, PositiveNumber).
std::string range_sentence(const std::smatch& m)
{
    const std::string opt = m[1], value = m[2], low = number(m[3]);
    if (std::strtod(m[4].str().c_str(), nullptr) > 1e18)
        return opt + " " + value + ": must be a number " + (low == "0" ? "above 0" : "of at least " + low);
    return opt + " " + value + ": must be a number from " + low + " to " + number(m[4]);
}

// CLI11 lists the arguments it did not expect last first.
std::string in_order(const std::string& listed)
{
    std::string out;
    std::istringstream words(listed);
    for (std::string w; words >> w;)
        out = out.empty() ? w : w + " " + out;
    return out;
}

} // namespace

std::string usage_sentence(const CLI::ParseError& e, const std::string& command,
                           const std::string& word)
{
    const std::string what = e.what();
    std::smatch m;
    static const std::regex range("^(\\S+): Value (.*) not in range (\\S+) to (\\S+)$");
    static const std::regex missing("^(\\S+): \\d+ required .* missing$");
    static const std::regex extras("^The following arguments? (?:was|were) not expected: (.*)$");
    static const std::regex convert("^(\\S+): Value (.*) could not be converted$");
    if (std::regex_match(what, m, range))
        return range_sentence(m);
    if (std::regex_match(what, m, missing))
        return m[1].str() + " needs a value";
    if (std::regex_match(what, m, convert))
        return m[1].str() + " " + m[2].str() + ": not a number";
    if (std::regex_match(what, m, extras))
        return command.compare(0, 7, "editiso") == 0
                   ? in_order(m[1]) + ": not an option or argument of " + command + " (see " +
                         command + " --help)"
                   : in_order(m[1]) + ": not expected in " + command;
    if (what == "A subcommand is required")
        return word.empty() || word[0] == '-'
                   ? "a command is needed: write, info, ls or serve"
                   : word + ": not a command; the commands are write, info, ls and serve";
    return what.empty() ? e.get_name() : what;
}

} // namespace editiso
