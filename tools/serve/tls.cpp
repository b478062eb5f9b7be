/*
 * Builds the server's TLS context from the certificate and key files and swaps it in as a whole.
 * load and reload share one path through make_context, so a first start and a renewal pass the
 * same checks. The lock guards only the pointer to the context in use, never the loading of files.
 */
#include "tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace editiso {

namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2's suites with forward secrecy and authenticated encryption (TLS
// 1.3's own suites are all such, and OpenSSL's defaults for them are kept).
const char* const tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The reason of OpenSSL's last error, or of ec when it has none.
std::string reason(const boost::system::error_code& ec)
{
    // Takes the newest entry and empties this thread's error queue, so that a later failure does
    // not report this one's reason.
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (!e)
        return ec.message();
    const char* r = ERR_reason_error_string(e);
    return r ? r : ec.message();
}

// A server context over cert and key; null with *why when it cannot be.
std::shared_ptr<ssl::context> make_context(const std::string& cert, const std::string& key,
                                           std::string* why)
{
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                     ec);
    SSL_CTX* native = ctx->native_handle();
    if (ec || !SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) ||
        !SSL_CTX_set_cipher_list(native, tls12_ciphers))
        return *why = "cannot set up TLS: " + reason(ec), nullptr;
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // The certificate goes in before the key: OpenSSL compares a key with the certificate already
    // loaded, which is how a mismatched pair is found below.
    ctx->use_certificate_chain_file(cert, ec);
    if (ec)
        return *why = "--tls-cert " + cert + ": " + reason(ec), nullptr;
    ctx->use_private_key_file(key, ssl::context::pem, ec);
    // A mismatch can show in two ways: as the error of loading the key, or, when loading succeeds,
    // in the explicit check. Both give the same message, naming both files.
    if ((ec && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) ||
        (!ec && SSL_CTX_check_private_key(native) != 1)) {
        ERR_clear_error();
        return *why = "--tls-key " + key + ": not the key of the certificate " + cert, nullptr;
    }
    if (ec)
        return *why = "--tls-key " + key + ": " + reason(ec), nullptr;
    return ctx;
}

} // namespace

std::unique_ptr<tls_keys> tls_keys::load(const std::string& cert, const std::string& key,
                                         std::string* why)
{
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<tls_keys> keys(new tls_keys(cert, key));
    if (!keys->reload(why))
        return nullptr;
    return keys;
}

std::shared_ptr<ssl::context> tls_keys::current()
{
    // The returned copy shares ownership, so a context replaced by reload lives until its last
    // holder lets go.
    std::lock_guard<std::mutex> g(lock);
    return ctx;
}

bool tls_keys::reload(std::string* why)
{
    // Built before the lock is taken: current() does not wait for file reads, and a failure leaves
    // ctx untouched.
    std::shared_ptr<ssl::context> fresh = make_context(cert, key, why);
    if (!fresh)
        return false;
    std::lock_guard<std::mutex> g(lock);
    ctx = std::move(fresh);
    return true;
}

} // namespace editiso
