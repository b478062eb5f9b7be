#include "http.h"

#include "inputs.h"
#include "ranges.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <random>
#include <thread>

namespace editiso {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

const size_t chunk = 256 * 1024; // bytes read from the library per call
const size_t max_ranges = 16;    // more ranges than this: the whole image

// A connection's socket whose reads and writes give up with timed_out when
// the peer makes no progress for a while (the socket is non-blocking; each
// operation that would block waits for readiness with a limit).
class timed_stream {
public:
    using executor_type = tcp::socket::executor_type;

    timed_stream(tcp::socket& s, int ms) : sock(s), limit(ms) { sock.non_blocking(true); }
    executor_type get_executor() { return sock.get_executor(); }

    template <class Buffers> size_t read_some(const Buffers& b, error_code& ec)
    {
        return retry(POLLIN, ec, [&] { return sock.read_some(b, ec); });
    }
    template <class Buffers> size_t write_some(const Buffers& b, error_code& ec)
    {
        return retry(POLLOUT, ec, [&] { return sock.write_some(b, ec); });
    }
    template <class Buffers> size_t read_some(const Buffers& b)
    {
        return or_throw([&](error_code& ec) { return read_some(b, ec); });
    }
    template <class Buffers> size_t write_some(const Buffers& b)
    {
        return or_throw([&](error_code& ec) { return write_some(b, ec); });
    }

private:
    template <class Op> static size_t or_throw(Op op)
    {
        error_code ec;
        const size_t n = op(ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    template <class Op> size_t retry(short events, error_code& ec, Op op)
    {
        for (;;) {
            const size_t n = op();
            if (ec != net::error::would_block && ec != net::error::try_again)
                return n;
            pollfd p{sock.native_handle(), events, 0};
            const int r = poll(&p, 1, limit);
            if (r == 0) {
                ec = net::error::timed_out;
                return 0;
            }
            if (r < 0 && errno != EINTR) {
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }

    tcp::socket& sock;
    int limit;
};

std::string http_date(time_t t)
{
    return utc_text(t, "%a, %d %b %Y %H:%M:%S GMT");
}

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

class server {
public:
    server(pool& p, std::string s, const http_options& o) : images(p), stem(std::move(s)), opt(o) {}
    void session(tcp::socket sock);

private:
    using request = http::request<http::empty_body>;
    using response = http::response<http::empty_body>;

    bool route(beast::string_view target, std::string* name) const;
    bool answer(timed_stream& s, const request& req, std::vector<unsigned char>& buf);
    bool error(timed_stream& s, const request& req, http::status st, const std::string& extra = {});
    bool body(timed_stream& s, const std::string& name, const std::string& etag,
              const byterange& r, std::vector<unsigned char>& buf);
    bool metrics(timed_stream& s, const request& req);

    pool& images;
    std::string stem;
    const http_options& opt;
};

// "/" and "/STEM.iso" name the common image (""), "/NAME.iso" a machine's.
bool server::route(beast::string_view target, std::string* name) const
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
    *name = path.substr(1, path.size() - 1 - ext.size());
    if (*name == stem)
        name->clear();
    return name->empty() || valid_image_name(*name);
}

// Writes a short answer with status st; false when the connection must end.
bool server::error(timed_stream& s, const request& req, http::status st, const std::string& extra)
{
    response res{st, req.version() ? req.version() : 11};
    res.set(http::field::server, "editiso");
    res.set(http::field::content_type, "text/plain");
    const std::string text = std::to_string(unsigned(st)) + " " +
                             std::string(http::obsolete_reason(st)) +
                             (extra.empty() ? "" : ": " + extra) + "\n";
    res.set(http::field::content_length, std::to_string(text.size()));
    if (st == http::status::method_not_allowed)
        res.set(http::field::allow, "GET, HEAD");
    const bool keep = req.keep_alive() && st != http::status::bad_request;
    res.keep_alive(keep);
    error_code ec;
    http::write(s, res, ec);
    if (!ec && req.method() != http::verb::head)
        net::write(s, net::buffer(text), ec);
    return !ec && keep;
}

// Streams bytes r of image name in chunks; false on any failure.
bool server::body(timed_stream& s, const std::string& name, const std::string& etag,
                  const byterange& r, std::vector<unsigned char>& buf)
{
    for (uint64_t at = r.first; at <= r.last;) {
        const size_t n = size_t(std::min<uint64_t>(r.last - at + 1, buf.size()));
        error_code ec;
        if (!images.read(name, etag, at, n, buf.data()))
            return false;
        net::write(s, net::buffer(buf.data(), n), ec);
        if (ec)
            return false;
        at += n;
    }
    return true;
}

// The source's read counters (a URL's cache hits and misses), as text.
bool server::metrics(timed_stream& s, const request& req)
{
    const std::string text = images.stats();
    response res{http::status::ok, req.version()};
    res.set(http::field::server, "editiso");
    res.set(http::field::content_type, "text/plain; version=0.0.4");
    res.set(http::field::content_length, std::to_string(text.size()));
    res.keep_alive(req.keep_alive());
    error_code ec;
    http::write(s, res, ec);
    if (!ec && req.method() != http::verb::head)
        net::write(s, net::buffer(text), ec);
    return !ec && res.keep_alive();
}

// Answers one request; false when the connection must end.
bool server::answer(timed_stream& s, const request& req, std::vector<unsigned char>& buf)
{
    const bool head = req.method() == http::verb::head;
    if (!head && req.method() != http::verb::get)
        return error(s, req, http::status::method_not_allowed);
    std::string name, why;
    if (req.target() == "/metrics")
        return metrics(s, req);
    if (!route(req.target(), &name))
        return error(s, req, http::status::not_found);
    imageinfo info;
    const int found = images.find(name, &info, &why);
    if (found == 404)
        return error(s, req, http::status::not_found);
    if (found != 0)
        return error(s, req, http::status::internal_server_error, why);

    rangeset rs;
    const auto range = req.find(http::field::range);
    const auto if_range = req.find(http::field::if_range);
    if (range != req.end() &&
        (if_range == req.end() || if_range->value() == info.etag ||
         if_range->value() == http_date(info.modified)))
        rs = parse_ranges(std::string(range->value()), info.size, max_ranges);

    response res{http::status::ok, req.version()};
    res.set(http::field::server, "editiso");
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::etag, info.etag);
    res.set(http::field::last_modified, http_date(info.modified));
    res.keep_alive(req.keep_alive());
    const std::string type = "application/octet-stream";
    std::vector<std::pair<byterange, std::string>> parts; // each range and its part header
    std::string closing;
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
    error_code ec;
    http::write(s, res, ec);
    if (ec)
        return false;
    if (head)
        return res.keep_alive();
    for (const auto& p : parts) {
        net::write(s, net::buffer(p.second), ec);
        if (ec || !body(s, name, info.etag, p.first, buf))
            return false;
    }
    net::write(s, net::buffer(closing), ec);
    return !ec && res.keep_alive();
}

// Ends the sending side and reads what the peer still sends for a moment
// (at most 1 MiB), so that closing does not reset the connection before the
// peer has read the answer.
void drain(tcp::socket& sock)
{
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    timed_stream s(sock, 1000);
    char junk[16384];
    for (size_t n = 0; !ec && n < (1u << 20);)
        n += s.read_some(net::buffer(junk), ec);
}

void server::session(tcp::socket sock)
{
    timed_stream s(sock, int(opt.timeout) * 1000);
    beast::flat_buffer in(16 * 1024);
    std::vector<unsigned char> buf(chunk);
    for (;;) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16 * 1024);
        error_code ec;
        http::read(s, in, parser, ec);
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == net::error::timed_out || ec == net::error::connection_reset)
            break;
        if (ec) { // malformed, too large, or with a body
            request bad;
            bad.version(11);
            bad.method(http::verb::get);
            error(s, bad,
                  ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                  : http::status::bad_request);
            drain(sock);
            break;
        }
        if (!answer(s, parser.get(), buf))
            break;
    }
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
}

// Splits ADDRESS:PORT ([v6]:PORT too); false when malformed.
bool endpoint_of(const std::string& listen, tcp::endpoint* ep)
{
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon + 1 == listen.size())
        return false;
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = listen.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535)
        return false;
    error_code ec;
    const net::ip::address a = net::ip::make_address(host, ec);
    if (ec)
        return false;
    *ep = tcp::endpoint(a, uint16_t(std::stoul(port)));
    return true;
}

} // namespace

int serve_http(pool& images, const std::string& stem, const http_options& opt)
{
    tcp::endpoint ep;
    if (!endpoint_of(opt.listen, &ep)) {
        fprintf(stderr, "editiso: --listen %s: not ADDRESS:PORT\n", opt.listen.c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    net::io_context ioc;
    tcp::acceptor acceptor(ioc);
    error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(ep, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        fprintf(stderr, "editiso: cannot listen on %s: %s\n", opt.listen.c_str(),
                ec.message().c_str());
        return 1;
    }
    const tcp::endpoint at = acceptor.local_endpoint();
    const std::string host = at.address().is_v6() ? "[" + at.address().to_string() + "]"
                                                  : at.address().to_string();
    const std::string base = "http://" + host + ":" + std::to_string(at.port()) + "/";
    printf("%s\n%s%s.iso\n", base.c_str(), base.c_str(), stem.c_str());
    for (const std::string& n : images.names())
        if (n != stem)
            printf("%s%s.iso\n", base.c_str(), n.c_str());
    fflush(stdout);

    server srv(images, stem, opt);
    std::mutex accepting;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::max(1u, opt.threads); ++i)
        workers.emplace_back([&] {
            for (;;) {
                tcp::socket sock(ioc);
                error_code e;
                {
                    std::lock_guard<std::mutex> g(accepting);
                    acceptor.accept(sock, e);
                }
                if (!e)
                    srv.session(std::move(sock));
                else // out of descriptors, say: let connections end first
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    for (std::thread& t : workers)
        t.join();
    return 0;
}

} // namespace editiso
