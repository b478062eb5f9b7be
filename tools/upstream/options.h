// How a source is read when it is an http:// or https:// URL.
#ifndef EDITISO_UPSTREAM_OPTIONS_H
#define EDITISO_UPSTREAM_OPTIONS_H

#include <cstdint>
#include <string>

namespace upstream {

struct options {
    uint64_t cache_bytes = uint64_t(256) << 20; // the block cache of one source
    std::string cacert;                         // CA bundle; empty: the system's store
    unsigned timeout = 30;                      // seconds to connect, or with no byte received
    unsigned retries = 3;                       // further attempts after a transient failure
};

} // namespace upstream

#endif
