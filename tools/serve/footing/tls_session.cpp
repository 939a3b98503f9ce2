#include "serve/footing/tls_session.h"

#include "serve/footing/client_left.h"
#include "serve/footing/tls_context.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace footing_parts {

namespace net = boost::asio;
using error_code = boost::system::error_code;

tls_session::tls_session(hub& shared, const net::ip::address& peer, net::ip::tcp::socket socket,
                         net::ssl::context& context)
    : session(shared, peer, socket.get_executor()), stream_(std::move(socket), context) {
    SSL_set_ex_data(stream_.native_handle(), in_turn_index(), &in_turn_);
}

tls_session::~tls_session() {
    end_handshake();
}

void tls_session::start() {
    enter();
    hub_.handshakes.begun({"", address_});
    shaking_hands_ = true;
    handshake_due_ = std::chrono::steady_clock::now() + hub_.bounds.handshake_deadline;
    lowest().expires_at(handshake_due_);
    read_hello();
}

// The client's first record, its ClientHello, read whole before the
// handshake waits for its turn, so that its arithmetic is done in the turn,
// at once. Reading costs the server nothing: it is not queued.
void tls_session::read_hello() {
    std::size_t wanted = record_header - std::min(hello_.size(), record_header);
    if (wanted == 0) {
        const auto* header = static_cast<const unsigned char*>(hello_.data().data());
        const std::size_t whole = record_header + (std::size_t{header[3]} << 8 | header[4]);
        if (whole > record) {
            return close();
        }
        wanted = whole - hello_.size();
    }
    if (wanted == 0) {
        return hub_.handshakes.wait({"", address_}, [self = shared_from_this()] {
            net::post(self->lowest().get_executor(), [self] { self->shake_hands(); });
        });
    }
    lowest().async_read_some(
        hello_.prepare(wanted),
        [self = shared_from_this()](const error_code& failure, std::size_t got) {
            if (failure) {
                return self->end_handshake(); // ran out of time, or left
            }
            self->hello_.commit(got);
            self->read_hello();
        });
}

// In its turn: the handshake, its ClientHello answered before this returns;
// no arithmetic for a client that has left or is out of time.
void tls_session::shake_hands() {
    if (std::chrono::steady_clock::now() >= handshake_due_ ||
        client_left(lowest().socket().native_handle())) {
        hub_.handshakes.give_back({"", address_});
        end_handshake();
        return close();
    }
    in_turn_ = true;
    stream_.async_handshake(net::ssl::stream_base::server, hello_.data(),
                            [self = shared_from_this()](const error_code& failure, std::size_t) {
                                self->end_handshake();
                                self->hello_ = boost::beast::flat_buffer();
                                if (!failure) {
                                    self->wait_for_request();
                                }
                            });
    in_turn_ = false;
    hub_.handshakes.give_back({"", address_});
}

void tls_session::end_handshake() {
    if (shaking_hands_) {
        shaking_hands_ = false;
        hub_.handshakes.ended({"", address_});
    }
}

} // namespace footing_parts
