// editiso serve http: the edited images of one source over HTTP/1.1, with
// HEAD, byte ranges (one or several: multipart/byteranges), entity tags and
// modification dates, for BMC virtual media, iPXE, qemu's curl driver and
// curl. Every connection is served asynchronously on a few threads; every
// wait on a client has a deadline; every request is logged.
#ifndef EDITISO_SERVE_HTTP_H
#define EDITISO_SERVE_HTTP_H

#include "metrics.h"
#include "pool.h"

#include <string>

namespace editiso {

class machine_api;

struct http_options {
    std::string listen = "127.0.0.1:8080"; // ADDRESS:PORT; port 0 picks a free one
    unsigned threads = 4;                  // threads serving connections
    std::string edits_dir;                 // NAME.edits files, one image each
    std::string files_root;                // where their local files must lie
    size_t max_images = 0;                 // images open at once (0: by memory only)
    unsigned memory_mb = 512;              // the library's memory past which idle images close
    unsigned head_timeout = 10;            // seconds for a whole request head
    unsigned idle_timeout = 15;            // seconds a kept-alive connection may wait
    unsigned timeout = 30;                 // seconds a client may take to take one piece sent
    unsigned max_connections = 4096;       // connections at once
    unsigned max_per_client = 64;          // connections at once from one address
    unsigned stop_timeout = 30;            // seconds for responses in flight after SIGTERM
    std::string access_log;                // file of the access log ("": standard error)
    bool sendfile = false;                 // send the source's own runs with sendfile(2)
    machine_api* api = nullptr;            // the machine API at /api/ (none: 404 there)
    std::string tls_cert;                  // PEM certificate (and chain) for HTTPS ("": none)
    std::string tls_key;                   // PEM key of tls_cert
    std::string tls_listen;                // ADDRESS:PORT for HTTPS beside listen's HTTP
                                           // ("": listen itself speaks HTTPS with a tls_cert)
};

// Serves the images of pool: the common one at "/" and "/STEM.iso" (stem:
// the source's file name without ".iso"), that of each other source at
// "/SOURCE.iso", each of the edits directory's at "/NAME.iso" (names lists
// those to announce: the other sources first), and with opt.api the
// machine API and the images' token URLs; /metrics and /healthz. Over
// HTTP on listen, or HTTPS there when a tls_cert is given and no
// tls_listen, or HTTP on listen and HTTPS on tls_listen. Prints each URL on
// standard output once listening (the HTTP ones first), then serves until
// SIGTERM or SIGINT (then stops accepting and gives the responses in
// flight up to stop_timeout seconds); SIGHUP opens the access log again and
// loads the certificate and key again. Returns 0 then, or 1, with a
// one-line reason on standard error, when it cannot listen or load the
// certificate and key.
int serve_http(pool& images, metrics& count, const std::string& stem,
               const std::vector<std::string>& names, const http_options& opt);

} // namespace editiso

#endif
