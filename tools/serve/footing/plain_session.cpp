/*
 * Moves a connected socket into the session's stream and starts reading requests.
 */
#include "serve/footing/plain_session.h"

#include "serve/footing/kernel_send.h"

#include <utility>

namespace footing_parts {

// The base is initialised before stream_, so the executor is read before the socket is moved.
plain_session::plain_session(hub& shared, const boost::asio::ip::address& peer,
                             boost::asio::ip::tcp::socket socket)
    : session(shared, peer, socket.get_executor()), stream_(std::move(socket)) {}

void plain_session::start() {
    // Uses shared_from_this(), so a shared_ptr must already own this.
    enter();
    wait_for_request();
}

bool plain_session::sends_files_by_kernel() {
    return kernel_sends_files();
}

} // namespace footing_parts
