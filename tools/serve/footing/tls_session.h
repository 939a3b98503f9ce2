#pragma once

// A connection of HTTPS: its session (see session.h) over TLS, served on the
// threads of the TLS pool, after a handshake whose arithmetic waits for its
// address's turn (see turns.h), its ClientHello read whole first.
#include "serve/footing/session.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstddef>

namespace footing_parts {

class tls_session final : public session<tls_session>,
                          public std::enable_shared_from_this<tls_session> {
  public:
    // `socket`: on the executor the connection is served on.
    tls_session(hub& shared, const boost::asio::ip::address& peer,
                boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
    ~tls_session() override;

    void start();

    // What its session and its writer ask of it.
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream() {
        return stream_;
    }
    turns& serving_turns() {
        return hub_.tls_serving_turns;
    }
    // Its bytes are encrypted here: never by the kernel alone.
    static bool sends_files_by_kernel() {
        return false;
    }

  private:
    // The longest TLS record, and its header: a ClientHello comes in one.
    static constexpr std::size_t record_header = 5;
    static constexpr std::size_t record = record_header + 16 * 1024;

    void read_hello();
    void shake_hands();
    void end_handshake();

    boost::beast::ssl_stream<boost::beast::tcp_stream> stream_;
    boost::beast::flat_buffer hello_{record}; // its ClientHello
    std::chrono::steady_clock::time_point handshake_due_;
    bool shaking_hands_ = false; // counted as under way in hub_.handshakes
    bool in_turn_ = false;       // what its SSL points to (see tls_context.h)
};

} // namespace footing_parts
