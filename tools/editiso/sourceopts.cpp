/*
 * Binds the options to the fields of *o, which must outlive the parse, since CLI11 stores the
 * values then.
 */
#include "sourceopts.h"

#include <CLI/CLI.hpp>

namespace editiso {

void add_source_options(CLI::App& app, upstream::options* o)
{
    // AsSizeValue(false) counts in 1024s, so 256M is 268435456; default_str only changes the help
    // text.
    app.add_option("--cache-size", o->cache_bytes,
                   "bytes of a source URL's blocks kept in memory (256M, 1G, ...)")
        ->transform(CLI::AsSizeValue(false))
        ->default_str("256M");
    app.add_option("--cacert", o->cacert,
                   "CA certificates (PEM) an https source must chain to; default: the system's")
        ->check(CLI::ExistingFile);
    app.add_option("--upstream-timeout", o->timeout,
                   "seconds a source URL may take to connect, or stall, before a retry")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
}

} // namespace editiso
