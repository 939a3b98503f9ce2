#pragma once

// A connection of plain HTTP: its session (see session.h) over a TCP
// stream, served on the thread that serves every plain connection, its
// files handed to the kernel where it can.
#include "serve/footing/session.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace footing_parts {

class plain_session final : public session<plain_session>,
                            public std::enable_shared_from_this<plain_session> {
  public:
    plain_session(hub& shared, const boost::asio::ip::address& peer,
                  boost::asio::ip::tcp::socket socket);

    void start();

    // What its session and its writer ask of it.
    boost::beast::tcp_stream& stream() {
        return stream_;
    }
    turns& serving_turns() {
        return hub_.serving;
    }
    static bool sends_files_by_kernel();

  private:
    boost::beast::tcp_stream stream_;
};

} // namespace footing_parts
