// editiso serve: the edited image served without writing it.
//   editiso serve nbd SRC.iso [edits] [--listen ADDRESS:PORT]
//   editiso serve http [SRC.iso] [--source NAME=PATH|URL]... [--sources FILE] [edits]
//       [--listen ADDRESS:PORT] [--edits-dir DIR] [--api-token-file FILE]
#ifndef EDITISO_SERVE_COMMAND_H
#define EDITISO_SERVE_COMMAND_H

#include "api.h"
#include "http.h"
#include "options.h"
#include "plan.h"

#include <string>

namespace CLI {
class App;
}

namespace editiso {

struct serve_args {
    std::string src;
    plan edits;
    upstream::options from; // how a source URL is read
    std::string nbd_listen = "127.0.0.1:10809";
    http_options http;
    std::vector<std::string> sources; // --source NAME=PATH|URL, in order
    std::string sources_file;         // --sources FILE
    api_options api;
    bool nbd = false; // which transport was chosen
};

// Registers "serve" with its two subcommands on app, filling *a when
// parsed. Returns the serve command (true when it was chosen).
CLI::App* add_serve_command(CLI::App& app, serve_args* a);

// Runs the chosen server; returns the exit status (1 refused, 2 usage)
// only when it cannot start or stops.
int run_serve(const serve_args& a);

} // namespace editiso

#endif
