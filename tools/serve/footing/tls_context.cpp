#include "serve/footing/tls_context.h"

#include "base/refusal.h"

#include <openssl/ssl.h>

namespace footing_parts {

namespace {

namespace ssl = boost::asio::ssl;

// A ClientHello is answered in its connection's turn alone (see
// turns.h): one that comes later, split across records, sent
// again after a retry or to renegotiate, would have the server sign
// outside the turns, ahead of the class.
int answered_in_turn(SSL* handle, int* alert, void*) {
    const auto* in_turn = static_cast<const bool*>(SSL_get_ex_data(handle, in_turn_index()));
    if (in_turn != nullptr && *in_turn) {
        return SSL_CLIENT_HELLO_SUCCESS;
    }
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_CLIENT_HELLO_ERROR;
}

} // namespace

int in_turn_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

ssl::context tls_context(const footing_settings& settings) {
    ssl::context context(ssl::context::tls_server);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    SSL_CTX* const handle = context.native_handle();
    SSL_CTX_set_client_hello_cb(handle, answered_in_turn, nullptr);
    SSL_CTX_set_options(handle, SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2 with an ephemeral key alone: a key exchange by RSA would have
    // the server decrypt, after its turn, whatever a client sends.
    SSL_CTX_set_cipher_list(handle, "ECDHE+AESGCM:ECDHE+CHACHA20");
    boost::system::error_code failure;
    context.use_certificate_chain_file(settings.tls_certificate, failure);
    if (!failure) {
        context.use_private_key_file(settings.tls_key, ssl::context::pem, failure);
    }
    if (failure) {
        throw refusal(settings.tls_certificate + ": with " + settings.tls_key +
                      ", is not a PEM certificate and its private key; give the pair your "
                      "server's HTTPS uses");
    }
    return context;
}

} // namespace footing_parts
