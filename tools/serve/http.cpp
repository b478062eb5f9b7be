#include "http.h"

#include "accesslog.h"
#include "api.h"
#include "httpdate.h"
#include "listener.h"
#include "loops.h"
#include "memory.h"
#include "ranges.h"
#include "tls.h"
#include "watchdog.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <type_traits>

namespace editiso {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using clock_type = std::chrono::steady_clock;

const size_t chunk = 256 * 1024;   // bytes read from the library per call
const size_t max_ranges = 16;      // more ranges than this: the whole image
const size_t drain_bytes = 65536;  // read at most this much after an error
const int drain_seconds = 1;       // for at most this long

std::string content_range(const byterange& r, uint64_t size)
{
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
           std::to_string(size);
}

std::string make_boundary()
{
    std::random_device rd;
    char buf[40];
    snprintf(buf, sizeof buf, "editiso-%08x%08x%08x", rd(), rd(), rd());
    return buf;
}

// TLS over a beast::tcp_stream (whose deadlines bound the handshake and
// every read and write). Asio's own stream, not Beast's ssl_stream: that
// one writes a sequence that begins with an empty buffer (a head already
// sent, then a chunk of the body) as zero bytes, which ends the write.
using tls_stream = net::ssl::stream<beast::tcp_stream>;

// A response's buffer, from aligned_alloc.
struct freer {
    void operator()(unsigned char* p) const { free(p); }
};
using chunkbuf = std::unique_ptr<unsigned char, freer>;

// A connection as the server sees it, whatever stream it runs over: what
// the stop on SIGTERM needs.
class connection {
public:
    virtual ~connection() = default;
    // Ends the connection unless a response is being sent (then it ends
    // after that response). Call on the connection's executor.
    virtual void stop() = 0;
    virtual net::any_io_executor executor() = 0;
    // Serves the connection's requests until it ends.
    virtual void start() = 0;
};

// What every connection shares: the images, the counters, the logs, the
// caps on connections.
class server {
public:
    server(pool& p, metrics& m, std::string s, const http_options& o, tls_keys* k)
        : images(p), count(m), stem(std::move(s)), opt(o), log(o.access_log), keys(k),
          sources(p.sources())
    {
        std::random_device rd;
        id_prefix = rd() & 0xffff;
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Counts a new connection from a; false (and nothing counted) when it
    // is over a cap.
    bool admit(const net::ip::address& a)
    {
        std::lock_guard<std::mutex> g(lock);
        unsigned& n = per_client[a];
        if (total >= opt.max_connections || n >= opt.max_per_client) {
            if (n == 0)
                per_client.erase(a);
            return false;
        }
        ++n, ++total;
        return true;
    }
    void leave(const net::ip::address& a)
    {
        std::lock_guard<std::mutex> g(lock);
        --total;
        if (--per_client[a] == 0)
            per_client.erase(a);
    }
    std::string next_id()
    {
        char buf[24];
        snprintf(buf, sizeof buf, "%04x-%08llx", id_prefix,
                 static_cast<unsigned long long>(++ids));
        return buf;
    }
    // One line of the error log, under a request id.
    void error(const std::string& id, const std::string& what)
    {
        fprintf(stderr, "editiso: request %s: %s\n", id.c_str(), what.c_str());
    }

    pool& images;
    metrics& count;
    const std::string stem;
    const http_options& opt;
    access_log log;
    tls_keys* const keys; // of the HTTPS listener; null without one
    const std::vector<std::string> sources;
    std::atomic<bool> stopping{false};
    // Where images are opened: a long open stalls no connection of a loop.
    net::thread_pool openers{2};

    // A buffer of chunk bytes for a response, taken from those given back
    // (at most spare kept), so that no response pays for a fresh one. At a
    // page boundary: the source's bytes are copied into it by the page,
    // several times faster than into memory off the boundary.
    chunkbuf take_buffer()
    {
        std::lock_guard<std::mutex> g(lock);
        if (spare.empty())
            return chunkbuf(static_cast<unsigned char*>(aligned_alloc(4096, chunk)));
        chunkbuf b = std::move(spare.back());
        spare.pop_back();
        return b;
    }
    void give_back(chunkbuf b)
    {
        std::lock_guard<std::mutex> g(lock);
        if (b && spare.size() < 64)
            spare.push_back(std::move(b));
    }

    std::mutex sessions_lock;
    std::vector<std::weak_ptr<connection>> sessions; // guarded by sessions_lock

private:
    std::mutex lock;
    std::map<net::ip::address, unsigned> per_client; // guarded by lock
    unsigned total = 0;                              // guarded by lock
    std::vector<chunkbuf> spare; // guarded by lock
    unsigned id_prefix = 0;
    std::atomic<uint64_t> ids{0};
};

// One connection over Stream (a beast::tcp_stream, or a TLS stream over
// one): the TLS handshake and each request head read within the head
// deadline, the connection kept only as long as the idle timeout between
// requests, every piece of a response sent within the send timeout. All of
// its handlers run on its loop's thread.
template <class Stream>
class session : public connection, public std::enable_shared_from_this<session<Stream>> {
public:
    // Stream's own bytes are the socket's: the head may be pushed and the
    // source's runs sent straight to the socket.
    static constexpr bool raw = std::is_same<Stream, beast::tcp_stream>::value;

    // The stream is made of args; held is what it needs kept (the TLS
    // context it was made with).
    template <class... Args>
    session(server& s, net::ip::address a, std::shared_ptr<void> held, Args&&... args)
        : srv(s), hold(std::move(held)), stream(std::forward<Args>(args)...),
          dog(stream.get_executor(), [this] { close(); }), client(std::move(a)),
          client_text(client.to_string())
    {
        ++srv.count.connections;
    }
    ~session()
    {
        --srv.count.connections;
        srv.leave(client);
        srv.give_back(std::move(buf));
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void start() override;

    void stop() override
    {
        if (!busy)
            close();
    }
    net::any_io_executor executor() override { return stream.get_executor(); }

private:
    using request = http::request<http::empty_body>;
    using response = http::response<http::empty_body>;

    void wait_request();
    void read_request();
    void on_head(error_code ec);
    void on_request(error_code ec);
    void read_upload();
    void answer_api(const std::string& body);
    void handle();
    bool route(beast::string_view target, std::string* name) const;
    void answer_text(http::status st, std::string text, const char* type, bool keep);
    void answer_error(http::status st, const std::string& detail = {});
    void answer_image(const std::string& name);
    void answer_leased(int found, const std::string& name, const std::string& why);
    void respond(const imageinfo& info);
    void set_deadline(unsigned seconds);
    void log_request(bool cut);
    void send_header(bool then_body);
    bool push_head();
    net::const_buffer pending_head();
    void send_next();
    void send_file(uint64_t from, uint64_t len);
    void finish();
    void drain();
    void drain_more();
    void close();
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream); }

    server& srv;
    std::shared_ptr<void> hold; // outlives stream
    Stream stream;
    watchdog dog; // the deadline of what the connection waits for
    net::ip::address client;
    const std::string client_text;
    log_clock clock;
    std::string line; // of the access log, made again for each request
    beast::flat_buffer in{16 * 1024};
    std::optional<http::request_parser<http::empty_body>> parser;
    std::optional<http::request_parser<http::file_body>> upload; // an API request's body
    std::string upload_path; // the file it is read into
    bool unread = false;     // a body is left unread: the connection ends after the answer
    bool busy = false;       // a request is being answered

    // The request being answered.
    request req;
    std::string id;
    clock_type::time_point began;
    response res;
    std::string wire_head;                                  // res serialised
    size_t head_left = 0;                                   // of head, not yet sent
    size_t head_written = 0;                                // head bytes in the write in flight
    std::string text;                                       // a short body
    std::shared_ptr<image> img;                             // the leased image
    std::vector<std::pair<byterange, std::string>> parts;   // each range and its part header
    std::string closing;                                    // after the last part
    size_t part = 0;                                        // the part being sent
    uint64_t at = 0;                                        // its next byte
    bool header_sent = false;                               // of the part being sent
    bool keep = false;
    uint64_t sent = 0;                                      // body bytes sent
    chunkbuf buf; // chunk bytes while a body is sent
    size_t drain_left = 0; // bytes the drain may still read
};

// A TLS connection's handshake has the head's deadline: a client that
// does not finish it holds no slot for longer than one that sends its
// request head too slowly.
template <class Stream>
void session<Stream>::start()
{
    if constexpr (raw) {
        wait_request();
    } else {
        busy = true;
        set_deadline(srv.opt.head_timeout);
        auto self = this->shared_from_this();
        stream.async_handshake(net::ssl::stream_base::server, [self](error_code ec) {
            self->dog.clear();
            if (ec) {
                ++self->srv.count.tls_failures;
                return self->close();
            }
            self->wait_request();
        });
    }
}

// Waits for the first byte of the next request for at most the idle
// timeout (the head's own deadline starts with that byte).
template <class Stream>
void session<Stream>::wait_request()
{
    busy = false;
    if (srv.stopping)
        return close();
    if (in.size() > 0)
        return read_request(); // pipelined
    auto self = this->shared_from_this();
    set_deadline(srv.opt.idle_timeout);
    if constexpr (raw) {
        return lowest().socket().async_wait(tcp::socket::wait_read, [self](error_code ec) {
            if (ec)
                return self->close();
            self->read_request();
        });
    } else { // bytes may wait in the stream's own buffers, not in the socket
        stream.async_read_some(in.prepare(4096), [self](error_code ec, size_t n) {
            if (ec)
                return self->close();
            self->in.commit(n);
            self->read_request();
        });
    }
}

// The connection ends unless what it waits for next comes within seconds.
template <class Stream>
void session<Stream>::set_deadline(unsigned seconds)
{
    dog.set(std::chrono::seconds(seconds), this->shared_from_this());
}

template <class Stream>
void session<Stream>::read_request()
{
    busy = true;
    unread = false;
    parser.emplace();
    parser->header_limit(16 * 1024);
    if (srv.opt.api) // the API's uploads are bounded by its own limit (read_upload)
        parser->body_limit(UINT64_MAX); // (boost::none would refuse every length)
    set_deadline(srv.opt.head_timeout);
    auto self = this->shared_from_this();
    http::async_read_header(stream, in, *parser,
                            [self](error_code ec, size_t) { self->on_head(ec); });
}

// A head read: a body that follows goes to the API when it takes it, else
// is read (and refused) as part of the request.
template <class Stream>
void session<Stream>::on_head(error_code ec)
{
    if (ec || parser->is_done())
        return on_request(ec);
    if (srv.opt.api && machine_api::owns(parser->get().target()))
        return read_upload();
    auto self = this->shared_from_this();
    http::async_read(stream, in, *parser, [self](error_code e, size_t) { self->on_request(e); });
}

template <class Stream>
void session<Stream>::on_request(error_code ec)
{
    dog.clear();
    began = clock_type::now();
    id = srv.next_id();
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == beast::error::timeout || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted || ec == net::error::bad_descriptor)
        return close();
    if (ec) { // malformed, too large, or with a body
        req = {};
        req.version(11);
        req.method_string("-"); // for the log
        return answer_error(ec == http::error::header_limit
                                ? http::status::request_header_fields_too_large
                                : http::status::bad_request,
                            "malformed request: " + ec.message());
    }
    req = parser->release();
    handle();
}

// "/" and "/STEM.iso" name the common image (""), "/NAME.iso" a machine's.
template <class Stream>
bool session<Stream>::route(beast::string_view target, std::string* name) const
{
    std::string path(target.substr(0, target.find('?')));
    if (path == "/") {
        name->clear();
        return true;
    }
    const std::string ext = ".iso";
    if (path.size() <= 1 + ext.size() || path[0] != '/' ||
        path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    if (path.compare(0, 3, "/m/") == 0)
        return srv.opt.api && srv.opt.api->token_route(path, name);
    *name = path.substr(1, path.size() - 1 - ext.size());
    if (*name == srv.stem)
        name->clear();
    else if (std::find(srv.sources.begin(), srv.sources.end(), *name) != srv.sources.end())
        *name = "/" + *name; // another source's image
    return name->empty() || (*name)[0] == '/' ||
           (valid_image_name(*name) && !(srv.opt.api && srv.opt.api->needs_token(*name)));
}

template <class Stream>
void session<Stream>::handle()
{
    const bool head = req.method() == http::verb::head;
    if (req.version() >= 11 && req.find(http::field::host) == req.end())
        return answer_error(http::status::bad_request, "HTTP/1.1 request without Host");
    if (machine_api::owns(req.target()))
        return srv.opt.api ? answer_api({}) : answer_error(http::status::not_found);
    if (!head && req.method() != http::verb::get)
        return answer_error(http::status::method_not_allowed);
    const beast::string_view target = req.target();
    if (target == "/healthz")
        return answer_text(http::status::ok, "ok\n", "text/plain", req.keep_alive());
    if (target == "/metrics")
        return answer_text(http::status::ok,
                           srv.count.text(srv.images.open_count(), library_bytes()) +
                               srv.images.source_stats(),
                           "text/plain; version=0.0.4", req.keep_alive());
    std::string name;
    if (!route(target, &name))
        return answer_error(http::status::not_found);
    answer_image(name);
}

// Reads the body of an API request into a file of the machine store,
// within the API's body deadline and size limit; one the API refuses
// before it is read is answered at once and the connection then ends.
template <class Stream>
void session<Stream>::read_upload()
{
    dog.clear();
    began = clock_type::now();
    id = srv.next_id();
    req = parser->get();
    api_answer refusal;
    if (!srv.opt.api->take_body(parser->get(), &upload_path, &refusal)) {
        unread = true;
        text.clear();
        if (!refusal.log.empty())
            srv.error(id, refusal.log);
        answer_text(http::status(refusal.status), refusal.json, "application/json", false);
        return;
    }
    upload.emplace(std::move(*parser));
    upload->body_limit(srv.opt.api->max_body());
    error_code ec;
    upload->get().body().open(upload_path.c_str(), beast::file_mode::write, ec);
    if (ec) {
        unread = true;
        srv.error(id, "cannot open " + upload_path + ": " + ec.message());
        return answer_error(http::status::internal_server_error);
    }
    set_deadline(srv.opt.api->body_timeout()); // past it the connection ends
    auto self = this->shared_from_this();
    auto read_body = [self] {
        http::async_read(self->stream, self->in, *self->upload, [self](error_code e, size_t) {
            self->dog.clear();
            self->upload->get().body().close();
            self->upload.reset();
            if (!e)
                return self->answer_api(self->upload_path);
            unlink(self->upload_path.c_str());
            if (e == net::error::operation_aborted || e == net::error::bad_descriptor) {
                self->srv.error(self->id, "the body was not received within --api-timeout");
                return self->close(); // the deadline ended the connection
            }
            self->unread = true;
            const unsigned st = e == http::error::body_limit ? 413 : 400;
            const api_answer a = machine_api::refusal(st, "the body was not received whole");
            self->srv.error(self->id, "the body was not received: " + e.message());
            self->answer_text(http::status(st), a.json, "application/json", false);
        });
    };
    const auto expect = req.find(http::field::expect);
    if (expect == req.end() || !beast::iequals(expect->value(), "100-continue"))
        return read_body();
    static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream, net::buffer(cont, sizeof cont - 1),
                     [self, read_body](error_code e, size_t) {
                         if (e)
                             return self->close();
                         read_body();
                     });
}

// The API's answer to the request, its body (if any) in file body.
template <class Stream>
void session<Stream>::answer_api(const std::string& body)
{
    // Off the connection's loop, as images are opened: a call may sync
    // files and open an image.
    auto self = this->shared_from_this();
    net::post(srv.openers, [self, body] {
        api_answer a = self->srv.opt.api->answer(self->req, body, !raw);
        net::post(self->executor(), [self, a = std::move(a)]() mutable {
            if (!a.log.empty())
                self->srv.error(self->id, a.log);
            self->answer_text(http::status(a.status), std::move(a.json), "application/json",
                              self->req.keep_alive() && !self->unread);
        });
    });
}

// Writes a short answer whose body is text.
template <class Stream>
void session<Stream>::answer_text(http::status st, std::string body, const char* type, bool k)
{
    res = response{st, req.version() ? req.version() : 11};
    res.set(http::field::server, "editiso");
    res.set(http::field::content_type, type);
    res.set(http::field::content_length, std::to_string(body.size()));
    if (st == http::status::method_not_allowed && !machine_api::owns(req.target()))
        res.set(http::field::allow, "GET, HEAD");
    if (st == http::status::unauthorized)
        res.set(http::field::www_authenticate, "Bearer");
    keep = k;
    res.keep_alive(keep);
    text = req.method() == http::verb::head ? std::string() : std::move(body);
    parts.clear();
    closing.clear();
    img.reset();
    send_header(false);
}

// A generic answer: the status and the request id, the detail only in the
// error log.
template <class Stream>
void session<Stream>::answer_error(http::status st, const std::string& detail)
{
    if (!detail.empty())
        srv.error(id, detail);
    const bool bad = st == http::status::bad_request ||
                     st == http::status::request_header_fields_too_large;
    answer_text(st,
                std::to_string(unsigned(st)) + " " + std::string(http::obsolete_reason(st)) +
                    " (request " + id + ")\n",
                "text/plain", req.keep_alive() && !bad);
}

// Leases image name: at once when it is open and current, else opened
// (or found gone) on an opener thread, the answer going on on this
// connection's loop.
template <class Stream>
void session<Stream>::answer_image(const std::string& name)
{
    if (srv.images.reuse(name, &img))
        return respond(img->info());
    auto self = this->shared_from_this();
    net::post(srv.openers, [self, name] {
        std::string why;
        std::shared_ptr<image> leased;
        const int found = self->srv.images.acquire(name, &leased, &why);
        net::post(self->executor(), [self, found, name, why, leased]() mutable {
            self->img = std::move(leased);
            self->answer_leased(found, name, why);
        });
    });
}

template <class Stream>
void session<Stream>::answer_leased(int found, const std::string& name, const std::string& why)
{
    if (found == 404)
        return answer_error(http::status::not_found, why.empty() ? "" : name + ": " + why);
    if (found != 0)
        return answer_error(http::status::internal_server_error, why);
    respond(img->info());
}

// Answers the request from the leased image img, whose info is info.
template <class Stream>
void session<Stream>::respond(const imageinfo& info)
{

    rangeset rs;
    const auto range = req.find(http::field::range);
    const auto if_range = req.find(http::field::if_range);
    if (range != req.end() &&
        (if_range == req.end() || if_range->value() == info.etag ||
         if_range->value() == info.last_modified)) {
        rs = parse_ranges(std::string(range->value()), info.size, max_ranges);
        coalesce(&rs);
    }

    res = response{http::status::ok, req.version()};
    res.set(http::field::server, "editiso");
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::etag, info.etag);
    res.set(http::field::last_modified, info.last_modified);
    keep = req.keep_alive();
    res.keep_alive(keep);
    const std::string type = "application/octet-stream";
    parts.clear();
    closing.clear();
    text.clear();
    uint64_t length = info.size;
    if (rs.what == rangeset::unsatisfiable) {
        res.result(http::status::range_not_satisfiable);
        res.set(http::field::content_range, "bytes */" + std::to_string(info.size));
        length = 0;
    } else if (rs.what == rangeset::partial && rs.ranges.size() == 1) {
        res.result(http::status::partial_content);
        res.set(http::field::content_type, type);
        res.set(http::field::content_range, content_range(rs.ranges[0], info.size));
        length = rs.ranges[0].length();
        parts.push_back({rs.ranges[0], {}});
    } else if (rs.what == rangeset::partial) {
        const std::string boundary = make_boundary();
        res.result(http::status::partial_content);
        res.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
        length = 0;
        for (const byterange& r : rs.ranges) {
            parts.push_back({r, "\r\n--" + boundary + "\r\nContent-Type: " + type +
                                    "\r\nContent-Range: " + content_range(r, info.size) +
                                    "\r\n\r\n"});
            length += parts.back().second.size() + r.length();
        }
        closing = "\r\n--" + boundary + "--\r\n";
        length += closing.size();
    } else {
        res.set(http::field::content_type, type);
        if (info.size)
            parts.push_back({{0, info.size - 1}, {}});
    }
    res.set(http::field::content_length, std::to_string(length));
    if (req.method() == http::verb::head) {
        parts.clear();
        closing.clear();
    }
    send_header(true);
}

// Serialises the head of res into head; it goes out with the first piece
// of the body (or the short text), in one write where the socket takes it.
template <class Stream>
void session<Stream>::send_header(bool then_body)
{
    wire_head.clear();
    http::serializer<false, http::empty_body> sr{res};
    sr.split(true);
    error_code ec;
    while (!ec && !sr.is_header_done())
        sr.next(ec, [this, &sr](error_code&, const auto& bufs) {
            for (const auto b : beast::buffers_range_ref(bufs))
                wire_head.append(static_cast<const char*>(b.data()), b.size());
            sr.consume(beast::buffer_bytes(bufs));
        });
    if (ec)
        return close();
    head_left = wire_head.size();
    auto self = this->shared_from_this();
    set_deadline(srv.opt.timeout);
    if (!then_body) {
        const std::array<net::const_buffer, 2> both{net::buffer(wire_head), net::buffer(text)};
        return net::async_write(stream, both, [self](error_code e, size_t n) {
            self->sent += n - std::min(n, self->wire_head.size());
            if (e)
                return self->close();
            self->finish();
        });
    }
    part = 0;
    header_sent = false;
    at = parts.empty() ? 0 : parts[0].first.first;
    send_next();
}

// The rest of the head, sent without waiting and marked as followed by
// more (so that it leaves in one segment with the body's first bytes):
// true when none is left, false when the socket took less than all.
template <class Stream>
bool session<Stream>::push_head()
{
    if (!raw)
        return head_left == 0;
    while (head_left > 0) {
        const ssize_t n = ::send(lowest().socket().native_handle(),
                                 wire_head.data() + wire_head.size() - head_left, head_left,
                                 MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            return n < 0 && errno == EINTR ? push_head() : false;
        head_left -= size_t(n);
    }
    return true;
}

// What is left of the head (empty once sent), counted as written with
// the piece it goes out with.
template <class Stream>
net::const_buffer session<Stream>::pending_head()
{
    head_written = head_left;
    return net::buffer(wire_head.data() + wire_head.size() - head_left, head_left);
}

// Sends the next piece: a part's header, a chunk of its bytes read from
// the image, or the closing boundary. A read that fails (an input found
// changed, a reader failing) cuts the response: the connection ends, so
// the client sees a short body, never bytes of two versions.
template <class Stream>
void session<Stream>::send_next()
{
    auto self = this->shared_from_this();
    auto next = [self](error_code ec, size_t n) {
        n -= std::min(n, self->head_written);
        self->head_written = 0;
        self->sent += n;
        self->srv.count.bytes_sent += n;
        if (ec)
            return self->close();
        self->send_next();
    };
    set_deadline(srv.opt.timeout);
    if (part == parts.size()) {
        if (closing.empty() && head_left == 0)
            return finish();
        const std::array<net::const_buffer, 2> both{pending_head(), net::buffer(closing)};
        head_left = 0;
        return net::async_write(stream, both, [self](error_code ec, size_t n) {
            self->sent += n - std::min(n, self->head_written);
            if (ec)
                return self->close();
            self->closing.clear();
            self->finish();
        });
    }
    auto& p = parts[part];
    if (!header_sent && !p.second.empty()) {
        header_sent = true;
        const std::array<net::const_buffer, 2> both{pending_head(), net::buffer(p.second)};
        head_left = 0;
        return net::async_write(stream, both, next);
    }
    header_sent = true;
    if (at > p.first.last) {
        ++part;
        header_sent = false;
        if (part < parts.size())
            at = parts[part].first.first;
        return send_next();
    }
    uint64_t from = 0, run = 0;
    if (raw && srv.opt.sendfile && img->source_fd() >= 0 &&
        img->source_run(at, p.first.last - at + 1, &from, &run)) {
        if (push_head())
            return send_file(from, run);
        const net::const_buffer rest = pending_head();
        head_left = 0;
        return net::async_write(stream, rest, next);
    }
    const size_t n = size_t(std::min<uint64_t>(p.first.last - at + 1, chunk));
    if (!buf)
        buf = srv.take_buffer();
    if (!img->read(at, n, buf.get())) {
        srv.error(id, img->stale() ? "an input of the image changed: the response was cut"
                                   : "the image could not be read: the response was cut");
        keep = false;
        res.result(http::status::internal_server_error); // for the log only
        return close();
    }
    at += n;
    const std::array<net::const_buffer, 2> both{pending_head(), net::buffer(buf.get(), n)};
    head_left = 0;
    net::async_write(stream, both, next);
}

// Sends up to len bytes of the source's file from offset from, as many as
// the socket takes now, then goes on with the response (after waiting, as
// long as the send timeout, for the socket to take more).
template <class Stream>
void session<Stream>::send_file(uint64_t from, uint64_t len)
{
    auto self = this->shared_from_this();
    error_code ec;
    if (!lowest().socket().native_non_blocking())
        lowest().socket().native_non_blocking(true, ec);
    off_t o = off_t(from);
    const ssize_t n = ec ? -1
                         : ::sendfile(lowest().socket().native_handle(), img->source_fd(), &o,
                                      size_t(std::min<uint64_t>(len, 4u << 20)));
    if (n > 0) {
        at += uint64_t(n);
        sent += uint64_t(n);
        srv.count.bytes_sent += uint64_t(n);
        // After the response's last byte a check could cut nothing (the
        // next request checks the inputs before its first).
        const bool done = at > parts[part].first.last && part + 1 == parts.size() && closing.empty();
        if (!done && !img->unchanged_after_send()) {
            srv.error(id, "an input of the image changed: the response was cut");
            return close();
        }
        if (at > parts[part].first.last)
            return send_next(); // the part is done: no deeper than the parts
        return net::post(stream.get_executor(), [self] { self->send_next(); });
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        set_deadline(srv.opt.timeout);
        return lowest().socket().async_wait(tcp::socket::wait_write, [self](error_code e) {
            if (e)
                return self->close();
            self->send_next();
        });
    }
    srv.error(id, "the source could not be sent: the response was cut");
    close();
}

// Logs the request and waits for the next one or ends the connection.
template <class Stream>
void session<Stream>::finish()
{
    dog.clear();
    log_request(false);
    sent = 0;
    img.reset(); // the lease ends with the response
    srv.give_back(std::move(buf));
    if (res.result() == http::status::bad_request ||
        res.result() == http::status::request_header_fields_too_large || unread)
        return drain();
    if (!keep)
        return close();
    wait_request();
}

// After an error that ends the connection: the sending side is shut and
// what the peer still sends is read, for a bounded time and bytes, so
// that closing does not reset the connection before the peer has read the
// answer.
template <class Stream>
void session<Stream>::drain()
{
    error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    set_deadline(drain_seconds);
    drain_left = drain_bytes;
    if (!buf)
        buf = srv.take_buffer();
    drain_more();
}

template <class Stream>
void session<Stream>::drain_more()
{
    auto self = this->shared_from_this();
    lowest().async_read_some(net::buffer(buf.get(), chunk), [self](error_code e, size_t n) {
        self->drain_left -= std::min(self->drain_left, n);
        if (e || self->drain_left == 0)
            return self->close();
        self->drain_more();
    });
}

template <class Stream>
void session<Stream>::close()
{
    if (img) { // a cut response is logged too
        log_request(true);
        img.reset();
    }
    dog.cancel();
    error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
}

// Counts the request answered (or cut) and writes its access log line.
template <class Stream>
void session<Stream>::log_request(bool cut)
{
    srv.count.request(unsigned(res.result_int()));
    logged_request r;
    r.when = clock.now();
    r.client = client_text;
    r.method = req.method_string();
    r.target = req.target();
    const auto range = req.find(http::field::range);
    r.ranged = !cut && range != req.end();
    if (r.ranged)
        r.range = range->value();
    r.status = res.result_int();
    r.bytes = sent;
    r.ms = std::chrono::duration<double, std::milli>(clock_type::now() - began).count();
    r.id = id;
    r.cut = cut;
    format_line(r, &line);
    srv.log.line(line);
}

// A listening socket and how it makes a connection of what it accepts.
struct door {
    using maker = std::function<std::shared_ptr<connection>(tcp::socket, net::ip::address)>;
    door(net::io_context& ioc, maker m) : acceptor(ioc), make(std::move(m)) {}
    tcp::acceptor acceptor;
    maker make;
};
using doors = std::vector<std::unique_ptr<door>>;

// Accepts connections until the acceptor closes; one over a cap is closed
// at once. Each connection is given to the next loop.
void accept_next(server& srv, door& d, loops& ls)
{
    d.acceptor.async_accept(ls.next(), [&](error_code ec, tcp::socket sock) {
        if (ec == net::error::operation_aborted || !d.acceptor.is_open())
            return;
        if (ec) { // out of descriptors, say: let connections end first
            auto t = std::make_shared<net::steady_timer>(ls.first(), std::chrono::milliseconds(50));
            return t->async_wait([&, t](error_code) { accept_next(srv, d, ls); });
        }
        error_code e;
        sock.set_option(tcp::no_delay(true), e); // what MSG_MORE holds back, nothing else
        const tcp::endpoint peer = sock.remote_endpoint(e);
        if (e || !srv.admit(peer.address())) {
            ++srv.count.refused_connections;
            sock.close(e);
        } else {
            std::shared_ptr<connection> s = d.make(std::move(sock), peer.address());
            {
                std::lock_guard<std::mutex> g(srv.sessions_lock);
                auto& v = srv.sessions;
                v.erase(std::remove_if(v.begin(), v.end(),
                                       [](const std::weak_ptr<connection>& w) { return w.expired(); }),
                        v.end());
                v.push_back(s);
            }
            net::post(s->executor(), [s] { s->start(); });
        }
        accept_next(srv, d, ls);
    });
}

// Stops accepting, ends idle connections, and stops the server once the
// last connection ends or stop_timeout passes.
void begin_stop(server& srv, doors& all_doors, loops& ls)
{
    srv.stopping = true;
    error_code ec;
    for (auto& d : all_doors)
        d->acceptor.close(ec);
    std::vector<std::weak_ptr<connection>> all;
    {
        std::lock_guard<std::mutex> g(srv.sessions_lock);
        all = srv.sessions;
    }
    for (auto& w : all)
        if (auto s = w.lock())
            net::post(s->executor(), [s] { s->stop(); });
    const auto deadline = clock_type::now() + std::chrono::seconds(srv.opt.stop_timeout);
    auto t = std::make_shared<net::steady_timer>(ls.first());
    auto check = std::make_shared<std::function<void(error_code)>>();
    *check = [&srv, &ls, t, check, deadline](error_code) {
        if (srv.count.connections == 0 || clock_type::now() >= deadline) {
            return ls.stop(); // the process ends: the timer's cycle goes with it
        }
        t->expires_after(std::chrono::milliseconds(50));
        t->async_wait(*check);
    };
    (*check)({});
}

void wait_signals(server& srv, net::signal_set& sigs, doors& all_doors, loops& ls)
{
    sigs.async_wait([&](error_code ec, int signo) {
        if (ec)
            return;
        if (signo == SIGHUP) {
            srv.log.reopen();
            std::string why;
            if (srv.keys && !srv.keys->reload(&why))
                fprintf(stderr, "editiso: the certificate in use is kept: %s\n", why.c_str());
            return wait_signals(srv, sigs, all_doors, ls);
        }
        if (!srv.stopping)
            begin_stop(srv, all_doors, ls);
    });
}

// Opens the door of --listen at on ioc, its connections made by make.
// Returns 0, or the exit status with a one-line reason on standard error.
int open_door(const std::string& listen, net::io_context& ioc, door::maker make, doors* out,
              listening* at)
{
    std::string why;
    if (int rc = listen_on(listen, at, &why)) {
        fprintf(stderr, "editiso: %s\n", why.c_str());
        return rc;
    }
    auto d = std::make_unique<door>(ioc, std::move(make));
    error_code ec;
    d->acceptor.assign(at->v6 ? tcp::v6() : tcp::v4(), at->fd, ec);
    if (ec) {
        close(at->fd);
        fprintf(stderr, "editiso: cannot listen on %s: %s\n", listen.c_str(),
                ec.message().c_str());
        return 1;
    }
    out->push_back(std::move(d));
    return 0;
}

} // namespace

int serve_http(pool& images, metrics& count, const std::string& stem,
               const std::vector<std::string>& names, const http_options& opt)
{
    std::unique_ptr<tls_keys> keys;
    if (!opt.tls_cert.empty()) {
        std::string why;
        keys = tls_keys::load(opt.tls_cert, opt.tls_key, &why);
        if (!keys) {
            fprintf(stderr, "editiso: %s\n", why.c_str());
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    server srv(images, count, stem, opt, keys.get()); // outlives the connections ioc still holds
    loops ls(opt.threads);
    net::io_context& ioc = ls.first(); // the doors' and the signals'
    auto plain = [&srv](tcp::socket sock, net::ip::address a) -> std::shared_ptr<connection> {
        return std::make_shared<session<beast::tcp_stream>>(srv, std::move(a), nullptr,
                                                            std::move(sock));
    };
    auto secure = [&srv](tcp::socket sock, net::ip::address a) -> std::shared_ptr<connection> {
        std::shared_ptr<net::ssl::context> ctx = srv.keys->current();
        net::ssl::context& c = *ctx;
        return std::make_shared<session<tls_stream>>(
            srv, std::move(a), std::move(ctx), std::move(sock), c);
    };
    // Which doors open: listen's (HTTPS when it is the only one and there is
    // a certificate), and tls_listen's.
    struct wanted {
        const std::string& listen;
        door::maker make;
        const char* scheme;
    };
    std::vector<wanted> want;
    want.push_back({opt.listen, keys && opt.tls_listen.empty() ? door::maker(secure) : plain,
                    keys && opt.tls_listen.empty() ? "https" : "http"});
    if (keys && !opt.tls_listen.empty())
        want.push_back({opt.tls_listen, secure, "https"});
    doors all_doors;
    std::vector<std::string> bases;
    for (const wanted& d : want) {
        listening at;
        if (int rc = open_door(d.listen, ioc, d.make, &all_doors, &at))
            return rc;
        bases.push_back(std::string(d.scheme) + "://" + at.host + ":" + std::to_string(at.port) +
                        "/");
    }
    for (const std::string& base : bases) {
        printf("%s\n%s%s.iso\n", base.c_str(), base.c_str(), stem.c_str());
        for (const std::string& n : names)
            printf("%s%s.iso\n", base.c_str(), n.c_str());
    }
    fflush(stdout);

    net::signal_set sigs(ioc, SIGTERM, SIGINT, SIGHUP);
    wait_signals(srv, sigs, all_doors, ls);
    for (auto& d : all_doors)
        accept_next(srv, *d, ls);
    ls.run();
    return 0;
}

} // namespace editiso
