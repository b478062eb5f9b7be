// editiso serve http: the edited images of one source over HTTP/1.1, with
// HEAD, byte ranges (one or several: multipart/byteranges), entity tags and
// modification dates, for BMC virtual media, iPXE, qemu's curl driver and
// curl.
#ifndef EDITISO_SERVE_HTTP_H
#define EDITISO_SERVE_HTTP_H

#include "pool.h"

#include <functional>
#include <string>

namespace editiso {

struct http_options {
    std::string listen = "127.0.0.1:8080"; // ADDRESS:PORT; port 0 picks a free one
    unsigned threads = 16;                 // connections served at once
    size_t max_images = 8;                 // edited images open at once
    std::string edits_dir;                 // NAME.edits files, one image each
    unsigned timeout = 30;                 // seconds a client may stall
};

// Serves the images of pool: the common one at "/" and "/STEM.iso" (stem:
// the source's file name without ".iso"), each of the edits directory's at
// "/NAME.iso". Prints each URL on standard output once listening, then
// serves until the process is stopped. Returns 1, with a one-line reason on
// standard error, when it cannot listen.
int serve_http(pool& images, const std::string& stem, const http_options& opt);

} // namespace editiso

#endif
