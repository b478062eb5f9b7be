/*
 * Resolves the address, then tries each result in turn until one opens, binds and listens, and
 * hands the caller a plain descriptor with the host and port it got. The io_context is not run:
 * each call here is synchronous, with ec carrying a failure from step to step.
 */
#include "listener.h"

#include <boost/asio.hpp>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace editiso {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Splits ADDRESS:PORT ([v6]:PORT too) into host and port; false when
// malformed.
bool split(const std::string& listen, std::string* host, std::string* port)
{
    // The last colon divides the two, so [::1]:8080 gives host ::1 once the brackets are off.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size())
        return false;
    *host = listen.substr(0, colon);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    *port = listen.substr(colon + 1);
    // At most five digits reach stoul, so it cannot overflow before the range is checked.
    return !host->empty() && port->size() <= 5 &&
           port->find_first_not_of("0123456789") == std::string::npos && std::stoul(*port) <= 65535;
}

} // namespace

int listen_on(const std::string& listen, listening* out, std::string* why)
{
    std::string host, port;
    if (!split(listen, &host, &port))
        return *why = "--listen " + listen + ": not ADDRESS:PORT", 2;
    net::io_context ioc;
    boost::system::error_code ec;
    const tcp::resolver::results_type found =
        tcp::resolver(ioc).resolve(host, port, tcp::resolver::numeric_service | tcp::resolver::passive, ec);
    if (ec || found.empty())
        return *why = "--listen " + listen + ": " + (ec ? ec.message() : "no such address"), 1;
    for (const auto& entry : found) {
        const tcp::endpoint ep = entry.endpoint();
        tcp::acceptor acceptor(ioc);
        acceptor.open(ep.protocol(), ec);
        if (!ec)
            acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(ep, ec);
        if (!ec)
            acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            continue; // the next address of the name, if any
        // Asked of the socket rather than taken from ep, since port 0 becomes a real port only at
        // the bind.
        const tcp::endpoint at = acceptor.local_endpoint();
        out->host = at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
        out->port = at.port();
        out->v6 = at.address().is_v6();
        // The acceptor closes its own descriptor when it goes out of scope; the duplicate keeps
        // the socket listening.
        out->fd = dup(acceptor.native_handle());
        if (out->fd < 0)
            return *why = "cannot listen on " + listen + ": " + strerror(errno), 1;
        return 0;
    }
    return *why = "cannot listen on " + listen + ": " + ec.message(), 1;
}

} // namespace editiso
