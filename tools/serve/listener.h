// A listening TCP socket for --listen ADDRESS:PORT: an IPv4 or IPv6 address
// ([::1]:PORT) or a host name (localhost:PORT, its first address that binds),
// port 0 for any free one; and the URL host and port it is bound to.
#ifndef EDITISO_SERVE_LISTENER_H
#define EDITISO_SERVE_LISTENER_H

#include <string>

namespace editiso {

struct listening {
    int fd = -1;      // the socket, listening (the caller closes it)
    std::string host; // as in a URL: 127.0.0.1, [::1]
    unsigned port = 0;
    bool v6 = false;  // an IPv6 socket
};

// Binds and listens on listen. Returns 0, 2 for a malformed ADDRESS:PORT,
// or 1 for one that cannot be listened on, with a one-line reason in *why.
int listen_on(const std::string& listen, listening* out, std::string* why);

} // namespace editiso

#endif
