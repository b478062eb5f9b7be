/*
 * Answers the HTTP API that lists, reads, creates, changes and deletes machines, each kept in the
 * store as edits and served by the pool as an image. For a request with a body, take_body judges
 * the head and names a temporary file; answer then checks the bearer token itself, routes by path
 * and method, and unlinks what is left of that file. Changes go to the store first, and the pool's
 * old image is revoked afterwards. token_route and needs_token serve the image side, where a
 * machine's own token stands in the path.
 */
#include "api.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace editiso {

namespace {

namespace http = boost::beast::http;
using nlohmann::json;

const std::string machines = "/api/v1/machines";

// The JSON body carries the status's standard phrase ("Not Found" for 404) and the reason. log
// travels beside the body, so details such as local paths and store errors stay out of what the
// client reads.
api_answer error(unsigned status, const std::string& reason, const std::string& log = {})
{
    const std::string what(http::obsolete_reason(http::int_to_status(status)));
    return {status, json{{"error", what}, {"reason", reason}}.dump() + "\n", log};
}

// Equal in time that depends only on their lengths.
bool same_secret(const std::string& a, const std::string& b)
{
    // The lengths must be compared first, because CRYPTO_memcmp reads a.size() bytes from both
    // strings.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The text of file path (at most max bytes), or false.
bool read_text(const std::string& path, uint64_t max, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    // Inserting an empty file sets failbit on s but not badbit on in, so an empty file still reads
    // as an empty text.
    s << in.rdbuf();
    *out = s.str();
    return !in.bad() && out->size() <= max;
}

// The request's target without its query.
std::string path_of(const request_head& h)
{
    const boost::beast::string_view t = h.target();
    return std::string(t.substr(0, t.find('?')));
}

// Where the request's images are: "http://HOST" (or https) from its Host
// header, or "" when the header is not a plain host name or address and
// port.
std::string origin_of(const request_head& h, bool https)
{
    const auto host = h.find(http::field::host);
    if (host == h.end() || host->value().empty() || host->value().size() > 255)
        return "";
    // Brackets and colons are let through for hosts such as [::1]:8080. The value is copied into
    // the URLs of the answers, so another character drops the origin and with it the url fields.
    for (char c : host->value())
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
            c != '[' && c != ']')
            return "";
    return (https ? "https://" : "http://") + std::string(host->value());
}

bool is_source(const pool& images, const std::string& name)
{
    for (const std::string& s : images.sources())
        if (s == name)
            return true;
    return false;
}

} // namespace

// Returns null with the reason in *why unless the token is usable, an edits directory is given and
// the store has recovered. Recovery comes last but before the object is handed out, so no request
// meets a store that has not been through it.
std::unique_ptr<machine_api> machine_api::open(const api_options& opt, pool& images,
                                               const std::string& edits_dir, std::string* why)
{
    std::string token;
    if (!read_text(opt.token_file, 4096, &token)) {
        *why = "--api-token-file " + opt.token_file + ": cannot be read (or is over 4 KiB)";
        return nullptr;
    }
    // Trailing white space goes, so a token file may end in a newline; white space inside the
    // token is refused below.
    while (!token.empty() && isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    if (token.size() < 16 || token.find_first_of(" \t\r\n") != std::string::npos) {
        *why = "--api-token-file " + opt.token_file +
               ": the token must be one word of at least 16 bytes";
        return nullptr;
    }
    if (edits_dir.empty()) {
        *why = "--api-token-file needs --edits-dir (where the machines are kept)";
        return nullptr;
    }
    std::unique_ptr<machine_api> api(new machine_api(opt, images, edits_dir, token));
    // recover returns its reason as text, and an empty one means success.
    if (!(*why = api->store.recover()).empty())
        return nullptr;
    return api;
}

machine_api::machine_api(const api_options& o, pool& p, const std::string& dir, std::string token)
    : opt(o), images(p), store(dir), secret(std::move(token))
{
}

api_answer machine_api::refusal(unsigned status, const std::string& reason)
{
    return error(status, reason);
}

bool machine_api::owns(boost::beast::string_view target)
{
    // The slash in the first test keeps a path like /apix out of the API.
    return target.substr(0, 5) == "/api/" || target == "/api";
}

bool machine_api::authorized(const request_head& h) const
{
    const auto a = h.find(http::field::authorization);
    if (a == h.end())
        return false;
    const std::string v(a->value());
    const std::string scheme = "Bearer ";
    // The scheme is matched in any case, the token exactly. Requiring more than the scheme's
    // length means a bare "Bearer " is refused before the comparison.
    return v.size() > scheme.size() && strncasecmp(v.c_str(), scheme.c_str(), scheme.size()) == 0 &&
           same_secret(v.substr(scheme.size()), secret);
}

// Decides from the head whether a body is wanted. On true, *tmp names the file for it, which
// answer later receives as body and unlinks; on false, *refusal is the reply. The token is checked
// first, so an unauthorized request creates no file in the store.
bool machine_api::take_body(const request_head& h, std::string* tmp, api_answer* refusal)
{
    if (!authorized(h)) {
        *refusal = error(401, "a bearer token is required (Authorization: Bearer TOKEN)");
        return false;
    }
    const std::string p = path_of(h);
    // The compared prefix includes the slash after machines, so a PUT to the list itself gets 404
    // here.
    if (h.method() != http::verb::put || p.compare(0, machines.size() + 1, machines + "/") != 0) {
        *refusal = error(h.method() == http::verb::put ? 404 : 400,
                         h.method() == http::verb::put ? "no such API call"
                                                       : "only PUT takes a body");
        return false;
    }
    const auto length = h.find(http::field::content_length);
    if (length != h.end() && std::strtoull(std::string(length->value()).c_str(), nullptr, 10) > opt.max_file) {
        *refusal = error(413, "the body is over " + std::to_string(opt.max_file) + " bytes");
        return false;
    }
    std::string why;
    *tmp = store.incoming(&why);
    if (tmp->empty()) {
        *refusal = error(500, "the upload cannot be stored", why);
        return false;
    }
    return true;
}

// The token is checked here as well, since a request without a body need not have passed
// take_body. body is the path of the uploaded file, empty when there was none.
api_answer machine_api::answer(const request_head& h, const std::string& body, bool https)
{
    api_answer a = authorized(h) ? route(h, body, origin_of(h, https))
                                 : error(401, "a bearer token is required (Authorization: Bearer TOKEN)");
    if (!body.empty())
        unlink(body.c_str()); // gone already when it was stored
    return a;
}

api_answer machine_api::route(const request_head& h, const std::string& body,
                              const std::string& origin)
{
    const std::string p = path_of(h);
    // Paths are compared as sent, with no decoding, so an escaped spelling of a name is refused
    // instead of being taken for a different one.
    if (p.find('%') != std::string::npos)
        return error(400, "percent-encoded paths are not taken");
    if (p.compare(0, machines.size(), machines) != 0)
        return error(404, "no such API call");
    const std::string rest = p.substr(machines.size());
    const http::verb m = h.method();
    if (rest.empty() || rest == "/")
        return m == http::verb::get ? list(origin) : error(405, "GET lists the machines");
    // For /api/v1/machines/web1/files/a/b.cfg, rest is /web1/files/a/b.cfg and files is 5, so name
    // takes the 4 characters after the slash, web1, and file starts at 12: a/b.cfg.
    const size_t files = rest.find("/files/");
    const std::string name = rest.substr(1, files == std::string::npos ? std::string::npos : files - 1);
    if (!valid_image_name(name))
        return error(400, "a machine name is letters, digits, '.', '_' and '-', not starting with '.'");
    // A source and a machine of one name would share the path /NAME.iso.
    if (m == http::verb::put && is_source(images, name))
        return error(409, name + ": named like a source, whose image /" + name + ".iso is");
    if (files != std::string::npos) {
        const std::string file = rest.substr(files + 7);
        if (!valid_file_path(file))
            return error(400, "a file path is 1 to 16 components of letters, digits, '.', '_', "
                              "'-' and '+', none starting with '.', joined by '/'");
        return m == http::verb::put ? put_file(name, file, body)
                                    : error(405, "PUT stores a file of a machine");
    }
    if (name.find('/') != std::string::npos)
        return error(404, "no such API call");
    switch (m) {
    case http::verb::get:
        return get_machine(name, origin);
    case http::verb::put:
        return put_edits(name, body, origin);
    case http::verb::delete_:
        return remove(name);
    default:
        return error(405, "a machine takes GET, PUT and DELETE");
    }
}

api_answer machine_api::put_edits(const std::string& name, const std::string& body,
                                  const std::string& origin)
{
    std::string text;
    if (!body.empty() && !read_text(body, opt.max_file, &text))
        return error(500, "the upload cannot be read", "cannot read " + body);
    std::string why;
    bool created = false;
    // The store gets the pool's trial as a callback, so the edits can be tried as an image within
    // the commit. The result is 0 or the HTTP status to answer with.
    const int rc = store.commit(
        name, text, [this](const std::string& edits, std::string* w) { return images.trial(edits, w); },
        &created, &why);
    // A 500 keeps its cause for the log, while the reason for another refusal, such as edits that
    // fail, goes to the client.
    if (rc == 500)
        return error(500, "the machine cannot be stored", name + ": " + why);
    if (rc != 0)
        return error(unsigned(rc), why);
    images.revoke(name); // the old image ends now, not at its next check
    // The reply is the same as for GET, built after the revoke so that it describes the new edits;
    // 201 replaces 200 only for a machine that did not exist.
    api_answer a = get_machine(name, origin);
    if (a.status == 200 && created)
        a.status = 201;
    return a;
}

api_answer machine_api::put_file(const std::string& name, const std::string& path,
                                 const std::string& body)
{
    std::string tmp = body, why;
    if (tmp.empty() && (tmp = store.incoming(&why)).empty()) // an empty file
        return error(500, "the upload cannot be stored", why);
    struct stat st;
    // The size is taken before staging, after which tmp may no longer be at its path.
    const uint64_t size = stat(tmp.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    why = store.stage(name, path, tmp);
    if (!why.empty()) {
        // A file made here for an empty upload is unknown to answer, which sees an empty body, so
        // it has to be removed here.
        unlink(tmp.c_str());
        return error(409, why);
    }
    return {200, json{{"machine", name}, {"file", path}, {"size", size}, {"staged", true}}.dump() + "\n", ""};
}

api_answer machine_api::get_machine(const std::string& name, const std::string& origin)
{
    // A name that is also a source's is answered as missing, as list leaves it out too.
    if (!store.exists(name) || is_source(images, name))
        return error(404, name + ": no such machine");
    std::string why, src;
    json j{{"name", name}, {"path", "/" + name + ".iso"}};
    if (!origin.empty())
        j["url"] = origin + "/" + name + ".iso";
    const std::string token = store.token(name);
    if (!token.empty()) {
        j["token_path"] = "/m/" + token + "/" + name + ".iso";
        if (!origin.empty())
            j["token_url"] = origin + "/m/" + token + "/" + name + ".iso";
    }
    j["token_required"] = !token.empty() && opt.require_token;
    const int checked = images.check(name, &why, &src);
    // When check names no source, the pool's first one is reported.
    j["source"] = src.empty() ? images.sources().front() : src;
    std::shared_ptr<image> img;
    // The image is acquired only after the check passes, and etag and size are read from it while
    // img holds it.
    if (checked == 0 && images.acquire(name, &img, &why) == 0) {
        j["etag"] = img->info().etag;
        j["size"] = img->info().size;
        j["served"] = true;
        return {200, j.dump() + "\n", ""};
    }
    // A machine whose edits are refused still exists, so the answer stays 200 with served false;
    // the actual reason goes only to the log.
    j["etag"] = nullptr;
    j["served"] = false;
    j["reason"] = "the machine's edits are refused (the server's error log says why)";
    return {200, j.dump() + "\n", name + ": " + why};
}

api_answer machine_api::list(const std::string& origin)
{
    json all = json::array();
    for (const std::string& n : images.names()) {
        if (is_source(images, n))
            continue;
        std::string why, src;
        // Called for the source name alone: the result is ignored, so a machine with refused edits
        // is still listed.
        images.check(n, &why, &src);
        json j{{"name", n}, {"path", "/" + n + ".iso"}, {"source", src.empty() ? images.sources().front() : src}};
        if (!origin.empty())
            j["url"] = origin + "/" + n + ".iso";
        all.push_back(j);
    }
    return {200, json{{"machines", all}}.dump() + "\n", ""};
}

api_answer machine_api::remove(const std::string& name)
{
    std::string why;
    const int rc = store.remove(name, &why);
    // Revoked whatever the store answered, so the pool is told even when the removal failed.
    images.revoke(name);
    if (rc == 404)
        return error(404, name + ": no such machine");
    if (rc != 0)
        return error(500, "the machine cannot be removed", name + ": " + why);
    return {200, json{{"deleted", name}}.dump() + "\n", ""};
}

// Takes /m/TOKEN/NAME.iso with a token of 64 characters. The shortest match is 3 + 64 + 1 + 1 + 4
// = 73 bytes, and that length is tested before path[67] is read. For web1 the path has 76 bytes,
// and the name is the 4 from position 68.
bool machine_api::token_route(const std::string& path, std::string* name) const
{
    const std::string ext = ".iso";
    if (path.compare(0, 3, "/m/") != 0 || path.size() < 3 + 64 + 1 + 1 + ext.size() ||
        path[3 + 64] != '/' || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    *name = path.substr(3 + 64 + 1, path.size() - (3 + 64 + 1) - ext.size());
    // *name is already set when this or the token test fails, so it means something only on true.
    if (!valid_image_name(*name) || is_source(images, *name))
        return false;
    const std::string t = store.token(*name);
    return !t.empty() && same_secret(path.substr(3, 64), t);
}

bool machine_api::needs_token(const std::string& name) const
{
    // A machine without a token of its own is not held to one, even with require_token set.
    return opt.require_token && !store.token(name).empty();
}

} // namespace editiso
