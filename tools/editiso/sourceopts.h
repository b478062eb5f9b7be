// The options of how a source URL is read, on every command that takes a
// source: --cache-size, --cacert, --upstream-timeout.
#ifndef EDITISO_SOURCEOPTS_H
#define EDITISO_SOURCEOPTS_H

#include "options.h"

namespace CLI {
class App;
}

namespace editiso {

// Registers the options on app, filling *o when parsed.
void add_source_options(CLI::App& app, upstream::options* o);

} // namespace editiso

#endif
