// CLI11's parse errors as one sentence a person understands: the option and
// the value at fault, and what was wanted.
#ifndef EDITISO_MESSAGES_H
#define EDITISO_MESSAGES_H

#include <CLI/CLI.hpp>

#include <string>

namespace editiso {

// The sentence for e, raised while parsing the arguments of the command
// called command ("editiso write", "editiso", "edits"); word is the first
// argument of the command line, for an unknown command.
std::string usage_sentence(const CLI::ParseError& e, const std::string& command,
                           const std::string& word = "");

} // namespace editiso

#endif
