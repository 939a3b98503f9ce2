#include "serve/footing/footing.h"

#include "base/refusal.h"
#include "serve/footing/client_address.h"
#include "serve/footing/hub.h"
#include "serve/footing/open_file_limit.h"
#include "serve/footing/plain_session.h"
#include "serve/footing/tls_context.h"
#include "serve/footing/tls_session.h"
#include "serve/site/log.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

using namespace footing_parts;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Descriptors kept for the database, the log and the listening socket.
constexpr std::size_t descriptors_kept = 64;

class listener {
  public:
    listener(hub& shared, tcp::acceptor& acceptor) : hub_(shared), acceptor_(acceptor) {}

    void accept() {
        acceptor_.async_accept([this](const error_code& failure, tcp::socket socket) {
            if (failure == net::error::operation_aborted || hub_.stopping) {
                return;
            }
            if (failure) { // out of descriptors, say: wait, rather than spin
                retry_.expires_after(std::chrono::milliseconds(100));
                retry_.async_wait([this](const error_code&) { accept(); });
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

  private:
    void admit(tcp::socket socket) {
        error_code failure;
        const tcp::endpoint peer = socket.remote_endpoint(failure);
        if (failure) {
            return;
        }
        const std::string address = counted_address(peer.address());
        const bool local_proxy = is_local_proxy(peer.address());
        if ((hub_.tls && !local_proxy && !hub_.may_shake_hands(address)) ||
            !hub_.admit(address, local_proxy)) {
            return; // closed as it goes
        }
        // A page is written in more than one piece: without this, the second
        // waits for the client's delayed acknowledgement, 40 ms.
        socket.set_option(tcp::no_delay(true), failure);
        if (hub_.tls) {
            // Served on the threads of their own pool, handshake and all,
            // each connection in order on a strand of its own.
            tcp::socket moved(net::make_strand(hub_.tls_serving));
            const auto handle = socket.release(failure);
            if (!failure) {
                moved.assign(peer.protocol(), handle, failure);
            }
            if (failure) {
                hub_.leave(0, address); // admitted, but never a connection
                return;
            }
            std::make_shared<tls_session>(hub_, peer.address(), std::move(moved), *hub_.tls)
                ->start();
        } else {
            std::make_shared<plain_session>(hub_, peer.address(), std::move(socket))->start();
        }
    }

    hub& hub_;
    tcp::acceptor& acceptor_;
    net::steady_timer retry_{hub_.io};
};

tcp::endpoint endpoint_of(net::io_context& io, const footing_settings& settings) {
    error_code failure;
    tcp::resolver resolver(io);
    const auto found =
        resolver.resolve(settings.host, std::to_string(settings.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, failure);
    if (failure || found.empty()) {
        throw refusal(settings.host + ": is no address of this machine; give another --listen "
                                      "HOST:PORT");
    }
    return found.begin()->endpoint();
}

// Listening on `at`; no other process may share its port.
void listen_on(tcp::acceptor& acceptor, const tcp::endpoint& at, const footing_settings& settings) {
    error_code failure;
    acceptor.open(at.protocol(), failure);
    if (!failure) {
        // Lets a restart listen at once on a port whose last connections
        // linger; on Linux it lets no second server listen beside this one.
        acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor.bind(at, failure);
    }
    if (!failure) {
        acceptor.listen(net::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        throw refusal(settings.host + ":" + std::to_string(settings.port) +
                      ": cannot be listened on (" + failure.message() +
                      "); give another --listen HOST:PORT, or stop what listens there");
    }
}

std::string address_of(const tcp::endpoint& at, const footing_settings& settings) {
    const bool bracketed = settings.host.find(':') != std::string::npos;
    return std::string(settings.tls_certificate.empty() ? "http://" : "https://") +
           (bracketed ? "[" : "") + settings.host + (bracketed ? "]" : "") + ":" +
           std::to_string(at.port());
}

// "8 s"; a grace shorter than a second, a test's, in milliseconds.
std::string in_words(std::chrono::milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

} // namespace

void serve_until_stopped(const footing_settings& settings, const site& what,
                         const std::function<void()>& at_once) {
#ifdef SIGPIPE
    // A file handed to the kernel for a client that has left raises SIGPIPE,
    // which would end the server (seen under load): it is the one write
    // that cannot ask for an error instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const footing_bounds& bounds = settings.bounds;
    const std::size_t descriptors = raise_open_file_limit(bounds.connections);
    hub shared(what, bounds,
               descriptors > 2 * descriptors_kept
                   ? std::min(bounds.connections, descriptors - descriptors_kept)
                   : descriptors_kept);
    if (!settings.tls_certificate.empty()) {
        shared.tls.emplace(tls_context(settings));
    }
    tcp::acceptor acceptor(shared.io);
    listen_on(acceptor, endpoint_of(shared.io, settings), settings);
    // Taken before the address is told: a stop sent as soon as it is read
    // is a stop, not the end of the process.
    net::signal_set signals(shared.io, SIGINT, SIGTERM);
    what.listening(address_of(acceptor.local_endpoint(), settings));

    net::steady_timer grace(shared.io);
    std::function<void(const error_code&, int)> on_signal = [&](const error_code& failure,
                                                                int number) {
        if (failure) {
            return;
        }
        if (shared.stopping) {
            at_once();
            std::_Exit(128 + number);
        }
        shared.stopping = true;
        log_line("stopping: the requests under way are answered, for " +
                 in_words(bounds.stop_grace) + " at most; a second signal stops at once");
        error_code ignored;
        acceptor.close(ignored);
        grace.expires_after(bounds.stop_grace);
        grace.async_wait([&](const error_code& cancelled) {
            if (!cancelled) {
                shared.io.stop();
            }
        });
        signals.async_wait(on_signal);
        shared.stop_idle_connections();
    };
    signals.async_wait(on_signal);

    listener accepting(shared, acceptor);
    accepting.accept();
    shared.io.run();
    shared.tls_serving.stop();
    shared.tls_serving.join();
    shared.finished();
    // A hand-in still being committed is finished, though never answered.
    shared.answering.join();
    log_left_out();
}
