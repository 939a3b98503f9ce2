#pragma once

// One connection's requests, one after another: what a plain connection and
// a TLS one share, split as Beast's flex server example splits them.
// `Derived` (plain_session.h, tls_session.h) holds the stream and begins;
// this reads each request's head within the footing's bounds, has the site
// resolve it once (see site.h), reads its body within the bound that gives,
// answers it in its client's turn (see turns.h), writes the answer (see
// answer_writer.h), and then reads the next request, or closes. Its code is
// compiled once, in session.cpp, for each of the two.
#include "serve/footing/answer_writer.h"
#include "serve/footing/hub.h"
#include "serve/footing/turns.h"
#include "serve/site/site.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace footing_parts {

template <class Derived> class session : public connection_base, public answer_writer<Derived> {
  public:
    void stop_if_idle() override;
    void end_idle() override;

  protected:
    // `executor`: the one its stream is served on.
    session(hub& shared, const boost::asio::ip::address& peer,
            const boost::asio::any_io_executor& executor);
    ~session() override;

    // Counted among the hub's connections: the first thing it does.
    void enter();
    // Between requests, the idle timeout; from the first byte of one, its
    // deadline.
    void wait_for_request();
    void close();

    hub& hub_;
    const std::string address_; // the peer's, as counted

  private:
    friend answer_writer<Derived>;

    void start_request();
    void on_header(const boost::system::error_code& failure);
    void answer();
    // On the pool, in `key`'s turn: `response`'s body made while it is sent.
    void make_while_sent(http_response response, const turn_key& key);
    void refuse_or_close(const boost::system::error_code& failure);
    // A request the footing refuses by its own bounds: the connection ends.
    void refuse(int status);
    // Whether the connection stays open after the answer under way.
    bool keeps_open() const;
    void answer_with(http_response response);
    // What answer_writer tells of each answer's end.
    void written(const boost::system::error_code& failure, const written_answer& answer);
    void taken_by_client(bool keep, std::chrono::steady_clock::time_point due,
                         std::chrono::milliseconds wait);
    void linger();
    void throw_away();
    void close_untaken();

    const boost::asio::ip::address peer_;
    std::size_t number_ = 0;
    boost::beast::flat_buffer buffer_{hub_.bounds.read_buffer()};
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    // The request under way, from its head to its answer: its head as the
    // site was handed it, and what the site made of that.
    http_request request_;
    resolved_request resolved_;
    std::size_t answered_ = 0;
    bool idle_ = false;
    bool head_ = false; // the request under way is a HEAD
    bool keep_alive_ = true;
    unsigned version_ = 11;
    boost::asio::steady_timer taking_;
    std::chrono::steady_clock::time_point linger_due_;
    std::size_t lingered_ = 0; // bytes thrown away since the last answer
    // What the log says of the request under way.
    std::chrono::steady_clock::time_point started_;
    std::string method_ = "-";
    std::string path_ = "-";
    std::string client_; // behind a proxy, the one it names
};

} // namespace footing_parts
