// The certificate and key of the HTTPS listener: an OpenSSL server context
// (TLS 1.2 at least, forward-secret AEAD ciphers only), loaded again on
// SIGHUP for a renewed certificate. A connection keeps the context it began
// with; a reload serves the connections that begin after it.
#ifndef EDITISO_SERVE_TLS_H
#define EDITISO_SERVE_TLS_H

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace editiso {

class tls_keys {
public:
    // Loads cert (PEM: the certificate, then any intermediates) and key
    // (PEM). Returns null, with a one-line reason in *why, when either
    // cannot be read or parsed or the key is not the certificate's.
    static std::unique_ptr<tls_keys> load(const std::string& cert, const std::string& key,
                                          std::string* why);
    tls_keys(const tls_keys&) = delete;
    tls_keys& operator=(const tls_keys&) = delete;

    // The context a new connection is made with.
    std::shared_ptr<boost::asio::ssl::context> current();

    // Loads the files again. Returns false, keeping the context in use,
    // with a one-line reason in *why, when they cannot be loaded.
    bool reload(std::string* why);

private:
    tls_keys(std::string c, std::string k) : cert(std::move(c)), key(std::move(k)) {}

    const std::string cert, key;
    std::mutex lock;
    std::shared_ptr<boost::asio::ssl::context> ctx; // guarded by lock
};

} // namespace editiso

#endif
