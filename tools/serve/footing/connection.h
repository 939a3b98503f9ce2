#pragma once

// One connection of the footing: its requests read whole within their
// bounds, answered in order (see footing.cpp, the one file that includes
// this).
#include "serve/footing/client_address.h"
#include "serve/footing/client_left.h"
#include "serve/footing/file_body.h"
#include "serve/footing/hub.h"
#include "serve/footing/kernel_send.h"
#include "serve/footing/unsent_bytes.h"
#include "serve/site/log.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/pct_string_view.hpp>

#include <chrono>
#include <sstream>

namespace footing_parts {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Where a TLS connection's SSL points to whether its handshake has its turn
// (see turns.h): a ClientHello is answered only then.
inline int in_turn_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The longest TLS record, and its header: a ClientHello comes in one.
inline constexpr std::size_t tls_record_header = 5;
inline constexpr std::size_t tls_record = tls_record_header + 16 * 1024;

// A request the footing refuses itself, by the parser's verdict.
inline int refusal_status(const error_code& failure) {
    if (failure == http::error::header_limit || failure == http::error::buffer_overflow) {
        return 431;
    }
    return failure == http::error::body_limit ? 413 : 400;
}

template <class Stream>
class connection : public connection_base, public std::enable_shared_from_this<connection<Stream>> {
  public:
    template <class... Arguments>
    connection(hub& shared, const net::ip::address& peer, Arguments&&... stream)
        : hub_(shared), peer_(peer), address_(counted_address(peer)),
          stream_(std::forward<Arguments>(stream)...) {
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            SSL_set_ex_data(stream_.native_handle(), in_turn_index(), &in_turn_);
        }
    }
    ~connection() override {
        if (made_) {
            made_->abandon();
        }
        end_handshake();
        hub_.leave(number_, address_);
    }

    void start() {
        number_ = hub_.enter(this->shared_from_this(), address_);
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            wait_for_request();
        } else {
            hub_.handshakes.begun({"", address_});
            shaking_hands_ = true;
            handshake_due_ = std::chrono::steady_clock::now() + hub_.bounds.handshake_deadline;
            lowest().expires_at(handshake_due_);
            read_hello();
        }
    }

    void stop_if_idle() override {
        net::post(lowest().get_executor(), [self = this->shared_from_this()] {
            if (self->idle_) {
                self->lowest().cancel();
            }
        });
    }
    // Its read between requests cancelled: hub_.busy then says it was ended.
    void end_idle() override {
        net::post(lowest().get_executor(),
                  [self = this->shared_from_this()] { self->lowest().cancel(); });
    }

  private:
    beast::tcp_stream& lowest() {
        return beast::get_lowest_layer(stream_);
    }

    // The client's first record, its ClientHello, read whole before the
    // handshake waits for its turn, so that its arithmetic is done in the
    // turn, at once. Reading costs the server nothing: it is not queued.
    void read_hello() {
        std::size_t wanted = tls_record_header - std::min(hello_.size(), tls_record_header);
        if (wanted == 0) {
            const auto* header = static_cast<const unsigned char*>(hello_.data().data());
            const std::size_t whole = tls_record_header + (std::size_t{header[3]} << 8 | header[4]);
            if (whole > tls_record) {
                return close();
            }
            wanted = whole - hello_.size();
        }
        if (wanted == 0) {
            return hub_.handshakes.wait({"", address_}, [self = this->shared_from_this()] {
                net::post(self->lowest().get_executor(), [self] { self->shake_hands(); });
            });
        }
        lowest().async_read_some(
            hello_.prepare(wanted),
            [self = this->shared_from_this()](const error_code& failure, std::size_t got) {
                if (failure) {
                    return self->end_handshake(); // ran out of time, or left
                }
                self->hello_.commit(got);
                self->read_hello();
            });
    }

    // In its turn: the handshake, its ClientHello answered before this
    // returns; no arithmetic for a client that has left or is out of time.
    void shake_hands() {
        if (std::chrono::steady_clock::now() >= handshake_due_ ||
            client_left(lowest().socket().native_handle())) {
            hub_.handshakes.give_back({"", address_});
            end_handshake();
            return close();
        }
        in_turn_ = true;
        stream_.async_handshake(
            net::ssl::stream_base::server, hello_.data(),
            [self = this->shared_from_this()](const error_code& failure, std::size_t) {
                self->end_handshake();
                self->hello_ = beast::flat_buffer();
                if (!failure) {
                    self->wait_for_request();
                }
            });
        in_turn_ = false;
        hub_.handshakes.give_back({"", address_});
    }

    void end_handshake() {
        if (shaking_hands_) {
            shaking_hands_ = false;
            hub_.handshakes.ended({"", address_});
        }
    }

    // Between requests, the idle timeout; from the first byte of one, its
    // deadline.
    void wait_for_request() {
        if (hub_.stopping) {
            return close();
        }
        if (buffer_.size() > 0) {
            return start_request(); // sent behind the last, pipelined
        }
        idle_ = true;
        hub_.idle(number_);
        lowest().expires_after(hub_.bounds.idle_timeout);
        stream_.async_read_some(
            buffer_.prepare(4096),
            [self = this->shared_from_this()](const error_code& failure, std::size_t got) {
                self->idle_ = false;
                if (!self->hub_.busy(self->number_) || failure || self->hub_.stopping) {
                    return self->close();
                }
                self->buffer_.commit(got);
                self->start_request();
            });
    }

    void start_request() {
        started_ = std::chrono::steady_clock::now();
        head_ = false;
        lowest().expires_after(hub_.bounds.request_deadline);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(hub_.bounds.header_block));
        parser_->body_limit(hub_.bounds.launch_body); // until the path says which

        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](const error_code& failure, std::size_t) {
                self->on_header(failure);
            });
    }

    void on_header(const error_code& failure) {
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
        // The body's bound is its route's: the launch's alone is larger.
        const std::string_view target = header.target();
        const std::size_t limit =
            std::min(hub_.what.body_limit(std::string(target.substr(0, target.find('?')))),
                     hub_.bounds.launch_body);
        if (parser_->content_length() && *parser_->content_length() > limit) {
            return refuse(413);
        }
        parser_->body_limit(limit);
        if (parser_->is_done()) {
            return answer();
        }
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](const error_code& body, std::size_t) {
                             if (body) {
                                 return self->refuse_or_close(body);
                             }
                             self->answer();
                         });
    }

    void refuse_or_close(const error_code& failure) {
        // A client that left, or ran out its time, is owed nothing.
        if (failure == http::error::end_of_stream || failure == beast::error::timeout ||
            failure == net::error::operation_aborted || failure == net::error::eof ||
            failure == net::error::connection_reset) {
            return close();
        }
        refuse(refusal_status(failure));
    }

    void refuse(int status) {
        keep_alive_ = false;
        method_ = parser_ && parser_->is_header_done() ? std::string(parser_->get().method_string())
                                                       : "-";
        write(hub_.what.refuse(status));
    }

    void answer() {
        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        keep_alive_ = message.keep_alive();
        version_ = message.version();
        method_ = std::string(message.method_string());
        head_ = message.method() == http::verb::head;
        http_request request;
        request.method = method_;
        const std::string_view target = message.target();
        const std::size_t question = target.find('?');
        const auto path = boost::urls::make_pct_string_view(target.substr(0, question));
        if (!path) {
            return refuse(400);
        }
        request.path = path->decode();
        request.query = question == std::string_view::npos ? "" : target.substr(question + 1);
        path_ = request.path;
        // A proxy adds its entry last, on the last line if it adds a line.
        std::string_view forwarded_for;
        for (const auto& field : message) {
            if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
                forwarded_for = field.value();
            }
            std::string name(field.name_string());
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            request.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        request.body = std::move(message.body());
        request.client = client_of(peer_, forwarded_for);
        client_ = request.client;
        // Refused at a look, before it costs a turn of anyone's.
        if (hub_.what.refused_at_once) {
            if (std::optional<http_response> refused = hub_.what.refused_at_once(request)) {
                keep_alive_ = false;
                return write(std::move(*refused));
            }
        }
        const turn_key key{hub_.what.turn_group ? hub_.what.turn_group(request) : std::string(),
                           request.client};
        if (!hub_.what.may_wait(request)) {
            return serving_turns().wait(key, [self = this->shared_from_this(), key,
                                              request = std::move(request)]() mutable {
                net::post(self->lowest().get_executor(), [self, key, request = std::move(request)] {
                    http_response response = self->answered(request);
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
                    self->write(std::move(response));
                });
            });
        }
        hub_.answering_turns.wait(
            key, [self = this->shared_from_this(), key, request = std::move(request)]() mutable {
                net::post(self->hub_.answering, [self, key, request = std::move(request)] {
                    http_response response = self->answered(request);
                    if (response.made_while_sent) {
                        return self->make_while_sent(std::move(response), key);
                    }
                    self->hub_.answering_turns.give_back(key);
                    net::post(self->lowest().get_executor(),
                              [self, response = std::move(response)]() mutable {
                                  self->write(std::move(response));
                              });
                });
            });
    }

    // On a thread of the answering pool, in `key`'s turn, which it gives
    // back once the body is made: the answer's header handed to the
    // connection's thread, then its body made, as fast as the client takes
    // it, into what that thread sends (see made_body.h).
    void make_while_sent(http_response response, const turn_key& key) {
        const auto make = std::move(response.made_while_sent);
        response.made_while_sent = nullptr;
        std::weak_ptr<connection> weak = this->shared_from_this();
        auto body = std::make_shared<made_body>(hub_.bounds.made_body_held, [weak] {
            if (const auto self = weak.lock()) {
                net::post(self->lowest().get_executor(), [weak] {
                    if (const auto alive = weak.lock(); alive && alive->waiting_made_) {
                        alive->waiting_made_ = false;
                        alive->made_wait_.cancel();
                        alive->send_made();
                    }
                });
            }
        });
        hub_.made_begun(body);
        const bool head = head_; // set before this was posted, and not since
        net::post(lowest().get_executor(), [self = this->shared_from_this(), body,
                                            response = std::move(response)]() mutable {
            self->write_made(std::move(response), std::move(body));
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

    // Its header, then its pieces as they are made: in chunks, or to a
    // client of HTTP/1.0, which knows none, as they come until the close.
    void write_made(http_response response, std::shared_ptr<made_body> body) {
        ++answered_;
        chunked_ = version_ >= 11;
        http::response<http::empty_body> message;
        message.result(static_cast<unsigned>(response.status));
        message.version(11);
        for (const auto& [name, value] : response.headers) {
            message.insert(name, value);
        }
        message.keep_alive(keeps_open() && chunked_);
        message.chunked(chunked_);
        made_status_ = response.status;
        made_keep_ = message.keep_alive();
        lay_out(message.base());
        if (head_) {
            body->abandon();
            return send_laid_out(made_keep_, made_status_);
        }
        made_ = std::move(body);
        answer_due_ = std::chrono::steady_clock::now() + hub_.bounds.answer_deadline;
        lowest().expires_at(answer_due_);
        net::async_write(stream_, net::buffer(wire_),
                         [self = this->shared_from_this()](const error_code& failure, std::size_t) {
                             if (failure) {
                                 return self->made_sent(failure);
                             }
                             self->send_made();
                         });
    }

    // What is ready of the body made, if its last piece has been written;
    // nothing ready: its maker wakes this once there is, while a timer for
    // the answer's deadline keeps the connection.
    void send_made() {
        if (!made_ || sending_made_) {
            return;
        }
        made_body::taken ready = made_->take();
        const auto then = [self = this->shared_from_this()](const error_code& failure,
                                                            std::size_t) {
            self->sending_made_ = false;
            if (failure) {
                return self->made_sent(failure);
            }
            self->send_made();
        };
        if (!ready.bytes.empty()) {
            sending_made_ = true;
            made_piece_ = std::move(ready.bytes);
            if (chunked_) {
                return net::async_write(stream_, http::make_chunk(net::buffer(made_piece_)), then);
            }
            return net::async_write(stream_, net::buffer(made_piece_), then);
        }
        if (!ready.ended) {
            waiting_made_ = true;
            made_wait_.expires_at(answer_due_);
            return made_wait_.async_wait([self = this->shared_from_this()](const error_code&) {
                if (self->waiting_made_ && std::chrono::steady_clock::now() >= self->answer_due_) {
                    self->waiting_made_ = false;
                    self->made_sent(beast::error::timeout);
                }
            });
        }
        if (!ready.whole) { // cut short: the client sees no end
            return made_sent(net::error::connection_aborted);
        }
        if (!chunked_) {
            return made_sent({});
        }
        sending_made_ = true;
        made_ = nullptr; // nothing more to take
        net::async_write(stream_, http::make_chunk_last(),
                         [self = this->shared_from_this()](const error_code& failure, std::size_t) {
                             self->sending_made_ = false;
                             self->made_sent(failure);
                         });
    }

    void made_sent(const error_code& failure) {
        if (made_) {
            made_->abandon();
            made_ = nullptr;
        }
        made_piece_ = std::string();
        sent(failure, made_keep_, made_status_);
    }

    // The turns of the threads this connection is served on.
    turns& serving_turns() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            return hub_.serving;
        } else {
            return hub_.tls_serving_turns;
        }
    }

    http_response answered(const http_request& request) {
        try {
            return hub_.what.answer(request);
        } catch (...) {
            log_failure(std::current_exception());
            return hub_.what.refuse(500);
        }
    }

    // Whether the connection stays open after the answer under way: the
    // last one it may carry says Connection: close, so that its client
    // sends the next request on a new connection instead of into a closed one.
    bool keeps_open() const {
        return keep_alive_ && !hub_.stopping && answered_ < hub_.bounds.requests_per_connection;
    }

    template <class Body> void prepare(http::response<Body>& message, const http_response& from) {
        message.result(static_cast<unsigned>(from.status));
        message.version(11);
        for (const auto& [name, value] : from.headers) {
            message.insert(name, value);
        }
        message.keep_alive(keeps_open());
        message.prepare_payload();
    }

    void write(http_response response) {
        ++answered_;
        if (response.file) {
            file_body::value_type file;
            error_code failure;
            file.file.open(response.file->string().c_str(), beast::file_mode::scan, failure);
            if (!failure) {
                file.size = file.file.size(failure);
            }
            if (!failure) {
                file_answer_.emplace(std::piecewise_construct, std::make_tuple(std::move(file)),
                                     std::make_tuple());
                prepare(*file_answer_, response);
                if (head_) {
                    return send_header_alone(*file_answer_, response.status);
                }
                if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                    if (kernel_sends_files()) {
                        return send_by_kernel(*file_answer_, response.status);
                    }
                }
                return send(*file_answer_, response.status);
            }
            response = hub_.what.refuse(500);
        }
        const bool keep = keeps_open();
        lay_out_page(response, keep);
        send_laid_out(keep, response.status);
    }

    // A page laid out by hand in one string and written at once: laid out
    // by Beast's serializer through a stream, it took 45,000 instructions
    // (callgrind), a quarter of them in the serializer.
    void lay_out_page(const http_response& page, bool keep) {
        const auto status = static_cast<unsigned>(page.status);
        const std::string_view reason = http::obsolete_reason(http::int_to_status(status));
        const std::string length = std::to_string(page.body.size());
        std::size_t size = 64 + reason.size() + length.size() + (head_ ? 0 : page.body.size());
        for (const auto& [name, value] : page.headers) {
            size += name.size() + value.size() + 4;
        }
        wire_.clear();
        wire_.reserve(size);
        wire_.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
        wire_.append("\r\n");
        for (const auto& [name, value] : page.headers) {
            wire_.append(name).append(": ").append(value).append("\r\n");
        }
        wire_.append("Content-Length: ").append(length).append("\r\n");
        if (!keep) {
            wire_.append("Connection: close\r\n");
        }
        wire_.append("\r\n");
        if (!head_) {
            wire_.append(page.body);
        }
    }

    // A HEAD's answer: a GET's header, with the length of what GET would send.
    template <class Body> void send_header_alone(http::response<Body>& message, int status) {
        lay_out(message.base());
        send_laid_out(message.keep_alive(), status);
    }

    void send(http::response<file_body>& message, int status) {
        answer_due_ = std::chrono::steady_clock::now() + hub_.bounds.answer_deadline;
        lowest().expires_at(answer_due_);
        http::async_write(stream_, message,
                          [self = this->shared_from_this(), status,
                           keep = message.keep_alive()](const error_code& failure, std::size_t) {
                              self->sent(failure, keep, status);
                          });
    }

    // `part` of an answer as its bytes, into wire_.
    template <class Part> void lay_out(const Part& part) {
        std::ostringstream laid_out;
        laid_out << part;
        wire_ = std::move(laid_out).str();
    }

    void send_laid_out(bool keep, int status) {
        answer_due_ = std::chrono::steady_clock::now() + hub_.bounds.answer_deadline;
        lowest().expires_at(answer_due_);
        net::async_write(
            stream_, net::buffer(wire_),
            [self = this->shared_from_this(), status,
             keep](const error_code& failure, std::size_t) { self->sent(failure, keep, status); });
    }

    // The header laid out and written, then the file handed to the kernel,
    // a part each time the socket takes more, all within the answer's deadline.
    void send_by_kernel(http::response<file_body>& message, int status) {
        lay_out(message.base());
        file_sent_ = 0;
        answer_due_ = std::chrono::steady_clock::now() + hub_.bounds.answer_deadline;
        lowest().expires_at(answer_due_);
        kernel_deadline_.expires_at(answer_due_);
        net::async_write(stream_, net::buffer(wire_),
                         [self = this->shared_from_this(), status,
                          keep = message.keep_alive()](const error_code& failure, std::size_t) {
                             if (failure) {
                                 return self->sent(failure, keep, status);
                             }
                             self->kernel_deadline_.async_wait([self](const error_code& early) {
                                 if (!early) {
                                     self->lowest().socket().cancel();
                                 }
                             });
                             self->send_file_rest(status, keep);
                         });
    }

    void send_file_rest(int status, bool keep) {
        tcp::socket& socket = lowest().socket();
        file_body::value_type& file = file_answer_->body();
        error_code failure;
        socket.native_non_blocking(true, failure);
        while (!failure && file_sent_ < file.size) {
            const long long sent =
                kernel_send(socket.native_handle(), file.file.native_handle(), file_sent_,
                            static_cast<std::size_t>(file.size - file_sent_));
            if (sent < 0) {
                failure = net::error::broken_pipe;
            } else if (sent == 0) {
                return socket.async_wait(
                    tcp::socket::wait_write,
                    [self = this->shared_from_this(), status, keep](const error_code& waited) {
                        if (waited) {
                            self->kernel_deadline_.cancel();
                            return self->sent(waited, keep, status);
                        }
                        self->send_file_rest(status, keep);
                    });
            } else {
                file_sent_ += static_cast<std::uint64_t>(sent);
            }
        }
        kernel_deadline_.cancel();
        sent(failure, keep, status);
    }

    void sent(const error_code& failure, bool keep, int status) {
        log_request(client_.empty() ? address_ : client_, method_, path_, status,
                    std::chrono::steady_clock::now() - started_);
        const bool was_file = file_answer_.has_value() && !head_;
        file_answer_.reset();
        method_ = "-";
        path_ = "-";
        client_.clear();
        if (failure) {
            return close_untaken(); // a client that took too long, or left
        }
        if (!was_file) { // a page: a few kilobytes, which may stay behind a close
            return keep ? wait_for_request() : linger();
        }
        taken_by_client(keep, std::chrono::milliseconds(1));
    }

    // Once the client has taken the whole answer, within its deadline, the
    // next request, or the close; an answer left untaken ends the
    // connection (close_untaken() resets it), so that its bytes stay only as long
    // as a connection of its address is counted.
    void taken_by_client(bool keep, std::chrono::milliseconds wait) {
        const auto now = std::chrono::steady_clock::now();
        if (unsent_bytes(lowest().socket().native_handle()) == 0 || now >= answer_due_) {
            if (now >= answer_due_) {
                return close_untaken();
            }
            return keep ? wait_for_request() : linger();
        }
        lowest().expires_never();
        taking_.expires_at(std::min(answer_due_, now + wait));
        taking_.async_wait([self = this->shared_from_this(), keep, wait](const error_code&) {
            self->taken_by_client(keep, std::min(2 * wait, std::chrono::milliseconds(250)));
        });
    }

    // The last answer sent, the close, once the client has stopped sending
    // (see linger_bytes in bounds.h): the answer's end told at once, then
    // what comes read and thrown away, as the connection's buffer holds it.
    void linger() {
        if (hub_.stopping) {
            return close();
        }
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        idle_ = true; // a stop ends it
        linger_due_ = std::chrono::steady_clock::now() + hub_.bounds.linger_time;
        lingered_ = 0;
        buffer_.clear();
        throw_away();
    }

    void throw_away() {
        const auto now = std::chrono::steady_clock::now();
        if (hub_.stopping || lingered_ >= hub_.bounds.linger_bytes || now >= linger_due_) {
            return close();
        }
        lowest().expires_at(std::min(linger_due_, now + hub_.bounds.linger_pause));
        lowest().async_read_some(
            buffer_.prepare(buffer_.max_size()),
            [self = this->shared_from_this()](const error_code& failure, std::size_t got) {
                if (failure) {
                    return self->close(); // the client has ended too, or paused
                }
                self->lingered_ += got;
                self->throw_away();
            });
    }

    void close() {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    // Closes a connection whose answer may be left untaken: reset, if it
    // is, for closed the kernel would keep trying to send it for minutes.
    // (A page answered with Connection: close is closed as above: resetting
    // it could cost the client a page it is about to read.)
    void close_untaken() {
        error_code ignored;
        tcp::socket& socket = lowest().socket();
        if (socket.is_open() && unsent_bytes(socket.native_handle()) > 0) {
            socket.set_option(net::socket_base::linger(true, 0), ignored);
            return lowest().close();
        }
        close();
    }

    hub& hub_;
    net::ip::address peer_;
    std::string address_; // as counted
    std::string client_;  // of the request under way: behind a proxy, the one it names
    Stream stream_;
    std::size_t number_ = 0;
    beast::flat_buffer buffer_{hub_.bounds.read_buffer()};
    beast::flat_buffer hello_{tls_record}; // a TLS connection's ClientHello
    std::chrono::steady_clock::time_point handshake_due_;
    bool shaking_hands_ = false; // counted as under way in hub_.turns
    bool in_turn_ = false;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<file_body>> file_answer_;
    std::shared_ptr<made_body> made_; // a body made while it is sent
    std::string made_piece_;          // the piece of it being written
    bool sending_made_ = false;
    bool waiting_made_ = false; // for its maker
    net::steady_timer made_wait_{lowest().get_executor()};
    bool chunked_ = false;
    bool made_keep_ = false;
    int made_status_ = 0;
    unsigned version_ = 11;
    std::string wire_; // a page as it is written
    net::steady_timer kernel_deadline_{lowest().get_executor()};
    net::steady_timer taking_{lowest().get_executor()};
    std::chrono::steady_clock::time_point answer_due_;
    std::uint64_t file_sent_ = 0;
    std::chrono::steady_clock::time_point linger_due_;
    std::size_t lingered_ = 0; // bytes thrown away since the last answer
    std::chrono::steady_clock::time_point started_;
    std::string method_ = "-";
    std::string path_ = "-";
    std::size_t answered_ = 0;
    bool idle_ = false;
    bool head_ = false; // the request under way is a HEAD
    bool keep_alive_ = true;
};

} // namespace footing_parts
