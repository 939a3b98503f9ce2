#include "serve/footing/session.h"

#include "serve/footing/client_address.h"
#include "serve/footing/plain_session.h"
#include "serve/footing/request_head.h"
#include "serve/footing/tls_session.h"
#include "serve/footing/unsent_bytes.h"
#include "serve/site/log.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace footing_parts {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;
using tcp = net::ip::tcp;

// A request the footing refuses itself, by the parser's verdict.
int refusal_status(const error_code& failure) {
    if (failure == http::error::header_limit || failure == http::error::buffer_overflow) {
        return 431;
    }
    return failure == http::error::body_limit ? 413 : 400;
}

// `answer`'s answer to `request`; a failure of it, a 500 page.
http_response answered(const std::function<http_response(const http_request&)>& answer,
                       const http_request& request, const site& what) {
    try {
        return answer(request);
    } catch (...) {
        log_failure(std::current_exception());
        return what.refuse(500);
    }
}

} // namespace

template <class Derived>
session<Derived>::session(hub& shared, const net::ip::address& peer,
                          const net::any_io_executor& executor)
    : answer_writer<Derived>(shared.bounds, shared.what, executor), hub_(shared),
      address_(counted_address(peer)), peer_(peer), taking_(executor) {}

template <class Derived> session<Derived>::~session() {
    hub_.leave(number_, address_);
}

template <class Derived> void session<Derived>::enter() {
    number_ = hub_.enter(this->derived().shared_from_this(), address_);
}

template <class Derived> void session<Derived>::stop_if_idle() {
    net::post(this->lowest().get_executor(), [self = this->derived().shared_from_this()] {
        if (self->idle_) {
            self->lowest().cancel();
        }
    });
}

// Its read between requests cancelled: hub_.busy then says it was ended.
template <class Derived> void session<Derived>::end_idle() {
    net::post(this->lowest().get_executor(),
              [self = this->derived().shared_from_this()] { self->lowest().cancel(); });
}

template <class Derived> void session<Derived>::wait_for_request() {
    if (hub_.stopping) {
        return close();
    }
    if (buffer_.size() > 0) {
        return start_request(); // sent behind the last, pipelined
    }
    idle_ = true;
    hub_.idle(number_);
    this->lowest().expires_after(hub_.bounds.idle_timeout);
    this->derived().stream().async_read_some(
        buffer_.prepare(4096),
        [self = this->derived().shared_from_this()](const error_code& failure, std::size_t got) {
            self->idle_ = false;
            if (!self->hub_.busy(self->number_) || failure || self->hub_.stopping) {
                return self->close();
            }
            self->buffer_.commit(got);
            self->start_request();
        });
}

template <class Derived> void session<Derived>::start_request() {
    started_ = std::chrono::steady_clock::now();
    head_ = false;
    this->lowest().expires_after(hub_.bounds.request_deadline);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(hub_.bounds.header_block));
    parser_->body_limit(hub_.bounds.largest_body); // until the site says the route's
    http::async_read_header(
        this->derived().stream(), buffer_, *parser_,
        [self = this->derived().shared_from_this()](const error_code& failure, std::size_t) {
            self->on_header(failure);
        });
}

// The head resolved by the site once, and carried to the answer: what it is
// refused, its body's bound, its turn and its thread.
template <class Derived> void session<Derived>::on_header(const error_code& failure) {
    if (failure) {
        return refuse_or_close(failure);
    }
    const auto& header = parser_->get();
    // One body framed two ways is how requests are smuggled past a proxy.
    const bool framed_twice = header.count(http::field::content_length) > 0 &&
                              header.count(http::field::transfer_encoding) > 0;
    const bool framing_unknown =
        header.count(http::field::transfer_encoding) > 0 && !parser_->chunked();
    if (framed_twice || framing_unknown) {
        return refuse(400);
    }
    version_ = header.version();
    method_ = std::string(header.method_string());
    head_ = header.method() == http::verb::head;
    std::optional<http_request> head = request_head(header, peer_);
    if (!head) {
        return refuse(400);
    }
    request_ = std::move(*head);
    try {
        resolved_ = hub_.what.resolve(request_);
    } catch (...) {
        log_failure(std::current_exception());
        return refuse(500);
    }
    // Refused at a look, before it costs a turn of anyone's or its body is read.
    if (resolved_.refused) {
        path_ = request_.path;
        client_ = request_.client;
        keep_alive_ = false;
        return answer_with(std::move(*resolved_.refused));
    }
    const std::size_t limit = std::min(resolved_.body_limit, hub_.bounds.largest_body);
    if (parser_->content_length() && *parser_->content_length() > limit) {
        return refuse(413);
    }
    parser_->body_limit(limit);
    if (parser_->is_done()) {
        return answer();
    }
    http::async_read(
        this->derived().stream(), buffer_, *parser_,
        [self = this->derived().shared_from_this()](const error_code& body, std::size_t) {
            if (body) {
                return self->refuse_or_close(body);
            }
            self->answer();
        });
}

template <class Derived> void session<Derived>::refuse_or_close(const error_code& failure) {
    // A client that left, or ran out its time, is owed nothing.
    if (failure == http::error::end_of_stream || failure == beast::error::timeout ||
        failure == net::error::operation_aborted || failure == net::error::eof ||
        failure == net::error::connection_reset) {
        return close();
    }
    refuse(refusal_status(failure));
}

template <class Derived> void session<Derived>::refuse(int status) {
    keep_alive_ = false;
    method_ =
        parser_ && parser_->is_header_done() ? std::string(parser_->get().method_string()) : "-";
    answer_with(hub_.what.refuse(status));
}

// The whole request answered, in its client's turn, on the thread that
// serves the connection, or on the pool's when it may wait.
template <class Derived> void session<Derived>::answer() {
    http::request<http::string_body> message = parser_->release();
    parser_.reset();
    keep_alive_ = message.keep_alive();
    request_.body = std::move(message.body());
    path_ = request_.path;
    client_ = request_.client;
    const turn_key key{std::move(resolved_.turn_group), request_.client};
    auto make_answer = std::move(resolved_.answer);
    auto self = this->derived().shared_from_this();
    if (!resolved_.may_wait) {
        return this->derived().serving_turns().wait(
            key, [self, key, request = std::move(request_),
                  make_answer = std::move(make_answer)]() mutable {
                net::post(self->lowest().get_executor(), [self, key, request = std::move(request),
                                                          make_answer = std::move(make_answer)] {
                    http_response response = answered(make_answer, request, self->hub_.what);
                    self->serving_turns().give_back(key);
                    if (response.made_while_sent) { // made on the pool, in its turn
                        return self->hub_.answering_turns.wait(
                            key, [self, key, response = std::move(response)]() mutable {
                                net::post(self->hub_.answering,
                                          [self, key, response = std::move(response)]() mutable {
                                              self->make_while_sent(std::move(response), key);
                                          });
                            });
                    }
                    self->answer_with(std::move(response));
                });
            });
    }
    hub_.answering_turns.wait(key, [self, key, request = std::move(request_),
                                    make_answer = std::move(make_answer)]() mutable {
        net::post(self->hub_.answering,
                  [self, key, request = std::move(request), make_answer = std::move(make_answer)] {
                      http_response response = answered(make_answer, request, self->hub_.what);
                      if (response.made_while_sent) {
                          return self->make_while_sent(std::move(response), key);
                      }
                      self->hub_.answering_turns.give_back(key);
                      net::post(self->lowest().get_executor(),
                                [self, response = std::move(response)]() mutable {
                                    self->answer_with(std::move(response));
                                });
                  });
    });
}

// On a thread of the answering pool, in `key`'s turn, which it gives back
// once the body is made: the answer's header handed to the connection's
// thread, then its body made, as fast as the client takes it, into what that
// thread sends (see made_body.h).
template <class Derived>
void session<Derived>::make_while_sent(http_response response, const turn_key& key) {
    const auto make = std::move(response.made_while_sent);
    response.made_while_sent = nullptr;
    std::shared_ptr<made_body> body = this->made_body_for_this();
    hub_.made_begun(body);
    const bool head = head_; // set before this was posted, and not since
    net::post(this->lowest().get_executor(), [self = this->derived().shared_from_this(), body,
                                              response = std::move(response)]() mutable {
        ++self->answered_;
        self->send_made(std::move(response), std::move(body), self->keeps_open(), self->head_,
                        self->version_);
    });
    bool whole = true;
    if (!head) {
        try {
            make([&body](std::string_view piece) { return body->put(piece); });
        } catch (...) {
            log_failure(std::current_exception());
            whole = false;
        }
    }
    body->end(whole);
    hub_.answering_turns.give_back(key);
}

// The last answer a connection may carry says Connection: close, so that its
// client sends the next request on a new connection instead of into a
// closed one.
template <class Derived> bool session<Derived>::keeps_open() const {
    return keep_alive_ && !hub_.stopping && answered_ < hub_.bounds.requests_per_connection;
}

template <class Derived> void session<Derived>::answer_with(http_response response) {
    ++answered_;
    this->send_answer(std::move(response), keeps_open(), head_);
}

template <class Derived>
void session<Derived>::written(const error_code& failure, const written_answer& answer) {
    log_request(client_.empty() ? address_ : client_, method_, path_, answer.status,
                std::chrono::steady_clock::now() - started_);
    method_ = "-";
    path_ = "-";
    client_.clear();
    if (failure) {
        return close_untaken(); // a client that took too long, or left
    }
    if (!answer.file) { // a page: a few kilobytes, which may stay behind a close
        return answer.keep ? wait_for_request() : linger();
    }
    taken_by_client(answer.keep, answer.due, std::chrono::milliseconds(1));
}

// Once the client has taken the whole answer, by `due`, the next request, or
// the close; an answer left untaken ends the connection (close_untaken()
// resets it), so that its bytes stay only as long as a connection of its
// address is counted.
template <class Derived>
void session<Derived>::taken_by_client(bool keep, std::chrono::steady_clock::time_point due,
                                       std::chrono::milliseconds wait) {
    const auto now = std::chrono::steady_clock::now();
    if (unsent_bytes(this->lowest().socket().native_handle()) == 0 || now >= due) {
        if (now >= due) {
            return close_untaken();
        }
        return keep ? wait_for_request() : linger();
    }
    this->lowest().expires_never();
    taking_.expires_at(std::min(due, now + wait));
    taking_.async_wait(
        [self = this->derived().shared_from_this(), keep, due, wait](const error_code&) {
            self->taken_by_client(keep, due, std::min(2 * wait, std::chrono::milliseconds(250)));
        });
}

// The last answer sent, the close, once the client has stopped sending (see
// linger_bytes in bounds.h): the answer's end told at once, then what comes
// read and thrown away, as the connection's buffer holds it.
template <class Derived> void session<Derived>::linger() {
    if (hub_.stopping) {
        return close();
    }
    error_code ignored;
    this->lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    idle_ = true; // a stop ends it
    linger_due_ = std::chrono::steady_clock::now() + hub_.bounds.linger_time;
    lingered_ = 0;
    buffer_.clear();
    throw_away();
}

template <class Derived> void session<Derived>::throw_away() {
    const auto now = std::chrono::steady_clock::now();
    if (hub_.stopping || lingered_ >= hub_.bounds.linger_bytes || now >= linger_due_) {
        return close();
    }
    this->lowest().expires_at(std::min(linger_due_, now + hub_.bounds.linger_pause));
    this->lowest().async_read_some(
        buffer_.prepare(buffer_.max_size()),
        [self = this->derived().shared_from_this()](const error_code& failure, std::size_t got) {
            if (failure) {
                return self->close(); // the client has ended too, or paused
            }
            self->lingered_ += got;
            self->throw_away();
        });
}

template <class Derived> void session<Derived>::close() {
    error_code ignored;
    this->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    this->lowest().close();
}

// Closes a connection whose answer may be left untaken: reset, if it is, for
// closed the kernel would keep trying to send it for minutes. (A page
// answered with Connection: close is closed as above: resetting it could
// cost the client a page it is about to read.)
template <class Derived> void session<Derived>::close_untaken() {
    error_code ignored;
    tcp::socket& socket = this->lowest().socket();
    if (socket.is_open() && unsent_bytes(socket.native_handle()) > 0) {
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        return this->lowest().close();
    }
    close();
}

template class session<plain_session>;
template class session<tls_session>;

} // namespace footing_parts
