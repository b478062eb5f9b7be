// The machine API of editiso serve http, for provisioning systems: every
// call under /api/v1/ with a bearer token, JSON in and out.
//   GET    /api/v1/machines                  the machines
//   GET    /api/v1/machines/NAME             one machine: source, URLs, ETag
//   PUT    /api/v1/machines/NAME             its edits (the body): committed
//   PUT    /api/v1/machines/NAME/files/PATH  a file for its next edits
//   DELETE /api/v1/machines/NAME             revoked at once
// Machines are kept by a machinestore in the edits directory; image URLs
// may carry the machine's token (/m/TOKEN/NAME.iso).
#ifndef EDITISO_SERVE_API_H
#define EDITISO_SERVE_API_H

#include "machinestore.h"
#include "pool.h"

#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace editiso {

struct api_options {
    std::string token_file;          // the bearer token ("": no API)
    uint64_t max_file = 64u << 20;   // bytes of an edits body or a file
    unsigned body_timeout = 300;     // seconds for a whole request body
    bool require_token = false;      // an image with a token only at /m/TOKEN/NAME.iso
};

// One answer: its status, its JSON body, and what the error log should
// say of it ("" nothing).
struct api_answer {
    unsigned status = 200;
    std::string json;
    std::string log;
};

using request_head = boost::beast::http::request_header<>;

class machine_api {
public:
    // The API over the machines of edits_dir served by images. Null, with
    // why, when the token file cannot be read or the store recovered.
    static std::unique_ptr<machine_api> open(const api_options& opt, pool& images,
                                             const std::string& edits_dir, std::string* why);
    machine_api(const machine_api&) = delete;
    machine_api& operator=(const machine_api&) = delete;

    // True when target is the API's (under /api/).
    static bool owns(boost::beast::string_view target);

    // For a request whose body follows: true with *tmp, a new file to
    // receive the body into; false with the answer that refuses it (the
    // token, the target, the method, a declared length over max_file).
    bool take_body(const request_head& h, std::string* tmp, api_answer* refusal);

    // The answer to the request of head h, which came over HTTPS when
    // https; body names the file that holds its body ("" for none), which
    // is consumed.
    api_answer answer(const request_head& h, const std::string& body, bool https);

    // For path "/m/TOKEN/NAME.iso": true, with *name, when TOKEN is the
    // token of machine NAME.
    bool token_route(const std::string& path, std::string* name) const;

    // True when the image of name is served only at its token URL.
    bool needs_token(const std::string& name) const;

    // An answer that refuses a request with status and reason.
    static api_answer refusal(unsigned status, const std::string& reason);

    uint64_t max_body() const { return opt.max_file; }
    unsigned body_timeout() const { return opt.body_timeout; }

private:
    machine_api(const api_options& o, pool& p, const std::string& dir, std::string token);

    bool authorized(const request_head& h) const;
    api_answer route(const request_head& h, const std::string& body, const std::string& origin);
    api_answer put_edits(const std::string& name, const std::string& body, const std::string& origin);
    api_answer put_file(const std::string& name, const std::string& path, const std::string& body);
    api_answer get_machine(const std::string& name, const std::string& origin);
    api_answer list(const std::string& origin);
    api_answer remove(const std::string& name);

    const api_options opt;
    pool& images;
    machinestore store;
    const std::string secret; // the bearer token
};

} // namespace editiso

#endif
