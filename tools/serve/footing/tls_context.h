#pragma once

#include "serve/footing/footing.h"

#include <boost/asio/ssl/context.hpp>

namespace footing_parts {

// The server's TLS, from the PEM pair `settings` names: TLS 1.2 and up, an
// ephemeral key exchange alone, no renegotiation, and each ClientHello
// answered in its connection's turn alone (see tls_session.h). Throws
// refusal when the pair is no certificate and its key.
boost::asio::ssl::context tls_context(const footing_settings& settings);

// Where a TLS connection's SSL points to whether its handshake has its turn
// (see turns.h): a ClientHello is answered only then.
int in_turn_index();

} // namespace footing_parts
