/*
 * Sends one answer at a time over a session's stream: a page, a file, or a body still being made.
 * Each way fills wire_ with a header or a whole page, sets answer_due_ once and starts an
 * asynchronous write whose handler holds the session alive. Every path ends in sent, which hands
 * the outcome to the session's written; a made body whose header was sent for a GET passes through
 * made_sent first. The buffers being written are members, so no second answer may start before
 * written is called.
 */
#include "serve/footing/answer_writer.h"

#include "serve/footing/kernel_send.h"
#include "serve/footing/plain_session.h"
#include "serve/footing/tls_session.h"
#include "serve/site/log.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <tuple>
#include <utility>

namespace footing_parts {

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;
using tcp = net::ip::tcp;

// A page laid out by hand in one string, `wire`, to be written at once: laid
// out by Beast's serializer through a stream, it took 45,000 instructions
// (callgrind), a quarter of them in the serializer. `wire` keeps its room
// from one page to the next.
void lay_out_page(std::string& wire, const http_response& page, bool keep, bool head) {
    const auto status = static_cast<unsigned>(page.status);
    const std::string_view reason = http::obsolete_reason(http::int_to_status(status));
    const std::string length = std::to_string(page.body.size());
    // The 64 covers the fixed text: status line, Content-Length, Connection: close and the blank
    // line come to 54 bytes with a three-digit status. The 4 added for each header are its colon,
    // space and line end. A HEAD reserves nothing for the body, though Content-Length still gives
    // its size.
    std::size_t size = 64 + reason.size() + length.size() + (head ? 0 : page.body.size());
    for (const auto& [name, value] : page.headers) {
        size += name.size() + value.size() + 4;
    }
    wire.clear();
    wire.reserve(size);
    wire.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
    wire.append("\r\n");
    for (const auto& [name, value] : page.headers) {
        wire.append(name).append(": ").append(value).append("\r\n");
    }
    wire.append("Content-Length: ").append(length).append("\r\n");
    if (!keep) {
        wire.append("Connection: close\r\n");
    }
    wire.append("\r\n");
    if (!head) {
        wire.append(page.body);
    }
}

// An answer's header as its bytes, into `wire`: a file's, or a body's made
// while it is sent, whose lengths Beast works out.
void lay_out_header(std::string& wire, const http::response_header<>& header) {
    std::ostringstream laid_out;
    laid_out << header;
    wire = std::move(laid_out).str();
}

// `from`'s status and headers on `message`, which carries its body its own way.
template <class Body>
void take_head(http::response<Body>& message, const http_response& from, bool keep) {
    message.result(static_cast<unsigned>(from.status));
    message.version(11);
    for (const auto& [name, value] : from.headers) {
        // insert adds a field beside one of the same name where set would replace it, so repeated
        // headers such as Set-Cookie all go out.
        message.insert(name, value);
    }
    // This comes after the version is set, since what it writes depends on it: for HTTP/1.1,
    // Connection: close when keep is false, and nothing when it is true.
    message.keep_alive(keep);
}

} // namespace

template <class Derived>
answer_writer<Derived>::answer_writer(const footing_bounds& bounds, const site& what,
                                      const net::any_io_executor& executor)
    : bounds_(bounds), what_(what), kernel_deadline_(executor), made_wait_(executor) {}

template <class Derived> answer_writer<Derived>::~answer_writer() {
    if (made_) {
        made_->abandon();
    }
}

template <class Derived>
void answer_writer<Derived>::send_answer(http_response response, bool keep, bool head) {
    if (response.file) {
        file_body::value_type file;
        error_code failure;
        file.file.open(response.file->string().c_str(), boost::beast::file_mode::scan, failure);
        if (!failure) {
            // The size goes into the same failure as the opening, so an error in either leads to
            // the 500 page below.
            file.size = file.file.size(failure);
        }
        if (!failure) {
            file_answer_.emplace(std::piecewise_construct, std::make_tuple(std::move(file)),
                                 std::make_tuple());
            take_head(*file_answer_, response, keep);
            file_answer_->prepare_payload();
            if (head) {
                lay_out_header(wire_, file_answer_->base());
                file_answer_.reset(); // its length taken, its bytes never sent
                return send_laid_out(keep, response.status);
            }
            // The kernel path writes to the socket beneath stream(), so it fits only a session
            // whose stream sends bytes unchanged.
            if (Derived::sends_files_by_kernel()) {
                return send_by_kernel(keep, response.status);
            }
            return send_file(keep, response.status);
        }
        // The refusal replaces the response and falls through to the page path, so the status
        // reported is 500 too.
        response = what_.refuse(500);
    }
    lay_out_page(wire_, response, keep, head);
    send_laid_out(keep, response.status);
}

template <class Derived> void answer_writer<Derived>::start_deadline() {
    // One fixed point in time for the whole answer: later pieces and waits reuse answer_due_
    // rather than extend it, so a client that takes a little at a time gains nothing by it.
    answer_due_ = std::chrono::steady_clock::now() + bounds_.answer_deadline;
    lowest().expires_at(answer_due_);
}

template <class Derived> void answer_writer<Derived>::send_file(bool keep, int status) {
    start_deadline();
    http::async_write(
        derived().stream(), *file_answer_,
        [self = derived().shared_from_this(), keep,
         status](const error_code& failure, std::size_t) { self->sent(failure, keep, status); });
}

template <class Derived> void answer_writer<Derived>::send_laid_out(bool keep, int status) {
    start_deadline();
    net::async_write(
        derived().stream(), net::buffer(wire_),
        [self = derived().shared_from_this(), keep,
         status](const error_code& failure, std::size_t) { self->sent(failure, keep, status); });
}

// The header laid out and written, then the file handed to the kernel, a
// part each time the socket takes more, all within the answer's deadline.
template <class Derived> void answer_writer<Derived>::send_by_kernel(bool keep, int status) {
    lay_out_header(wire_, file_answer_->base());
    file_sent_ = 0;
    start_deadline();
    // The stream's own expiry covers only operations started through the stream. The file goes
    // straight to the socket, so this timer stands in for it once the header is out.
    kernel_deadline_.expires_at(answer_due_);
    net::async_write(derived().stream(), net::buffer(wire_),
                     [self = derived().shared_from_this(), keep, status](const error_code& failure,
                                                                         std::size_t) {
                         if (failure) {
                             return self->sent(failure, keep, status);
                         }
                         // Cancelling the socket ends a pending wait for room with an error, and
                         // send_file_rest's handler then reports the failure. When the timer
                         // itself is cancelled, early is set and the socket is left alone.
                         self->kernel_deadline_.async_wait([self](const error_code& early) {
                             if (!early) {
                                 self->lowest().socket().cancel();
                             }
                         });
                         self->send_file_rest(keep, status);
                     });
}

// Hands over as much as the socket takes, then returns and is called again once there is room;
// file_sent_ carries the place between calls. Of a file of 100000 bytes, a first call that sends
// 65536 leaves 34464 to ask for from that offset. An empty file skips the loop and ends at once.
template <class Derived> void answer_writer<Derived>::send_file_rest(bool keep, int status) {
    tcp::socket& socket = lowest().socket();
    file_body::value_type& file = file_answer_->body();
    error_code failure;
    // Without this a full socket could block the thread inside kernel_send, and with it the other
    // connections that thread serves.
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
                [self = derived().shared_from_this(), keep, status](const error_code& waited) {
                    if (waited) {
                        self->kernel_deadline_.cancel();
                        return self->sent(waited, keep, status);
                    }
                    self->send_file_rest(keep, status);
                });
        } else {
            file_sent_ += static_cast<std::uint64_t>(sent);
        }
    }
    // Stopped before the end is reported, or the timer could later cancel the socket in the middle
    // of another answer. Its handler also holds the session until it runs.
    kernel_deadline_.cancel();
    sent(failure, keep, status);
}

template <class Derived> std::shared_ptr<made_body> answer_writer<Derived>::made_body_for_this() {
    // The session will own this body through made_, so a strong pointer in the body's callback
    // would make a cycle that keeps both alive.
    std::weak_ptr<Derived> weak = derived().shared_from_this();
    return std::make_shared<made_body>(bounds_.made_body_held, [weak] {
        if (const auto self = weak.lock()) {
            net::post(self->lowest().get_executor(), [weak] {
                // Checked on the connection's executor, where the flag is also set. A wake that
                // finds a write under way does nothing, for that write's handler takes what is
                // ready when it ends.
                if (const auto alive = weak.lock(); alive && alive->waiting_made_) {
                    alive->waiting_made_ = false;
                    alive->made_wait_.cancel();
                    alive->send_made_pieces();
                }
            });
        }
    });
}

template <class Derived>
void answer_writer<Derived>::send_made(http_response response, std::shared_ptr<made_body> body,
                                       bool keep, bool head, unsigned version) {
    chunked_ = version >= 11;
    http::response<http::empty_body> message;
    // Without chunks only the close marks the body's end, so an HTTP/1.0 connection is never kept,
    // whatever keep says.
    take_head(message, response, keep && chunked_);
    message.chunked(chunked_);
    made_status_ = response.status;
    made_keep_ = message.keep_alive();
    lay_out_header(wire_, message.base());
    // Nothing will take the pieces, so the body is given up before the header is sent alone.
    if (head) {
        body->abandon();
        return send_laid_out(made_keep_, made_status_);
    }
    made_ = std::move(body);
    start_deadline();
    net::async_write(derived().stream(), net::buffer(wire_),
                     [self = derived().shared_from_this()](const error_code& failure, std::size_t) {
                         if (failure) {
                             return self->made_sent(failure);
                         }
                         self->send_made_pieces();
                     });
}

// What is ready of the body made, if its last piece has been written;
// nothing ready: its maker wakes this once there is, while a timer for the
// answer's deadline keeps the connection.
template <class Derived> void answer_writer<Derived>::send_made_pieces() {
    // Two writes on one stream at once would mix their bytes, so a call during one returns; a body
    // already finished or given up leaves nothing to do.
    if (!made_ || sending_made_) {
        return;
    }
    made_body::taken ready = made_->take();
    const auto then = [self = derived().shared_from_this()](const error_code& failure,
                                                            std::size_t) {
        self->sending_made_ = false;
        if (failure) {
            return self->made_sent(failure);
        }
        self->send_made_pieces();
    };
    if (!ready.bytes.empty()) {
        sending_made_ = true;
        // Neither buffer() nor make_chunk copies the bytes, and ready is gone when this returns,
        // so the member holds them until the write ends.
        made_piece_ = std::move(ready.bytes);
        if (chunked_) {
            // Each piece becomes one chunk, its size in hexadecimal first: 300 bytes go out as
            // 12c, a line end, the bytes and a line end.
            return net::async_write(derived().stream(), http::make_chunk(net::buffer(made_piece_)),
                                    then);
        }
        return net::async_write(derived().stream(), net::buffer(made_piece_), then);
    }
    if (!ready.ended) {
        waiting_made_ = true;
        made_wait_.expires_at(answer_due_);
        return made_wait_.async_wait([self = derived().shared_from_this()](const error_code&) {
            // A cancelled wait runs this too, perhaps after a new wait has set the flag again; the
            // clock tells it from a deadline truly reached.
            if (self->waiting_made_ && std::chrono::steady_clock::now() >= self->answer_due_) {
                self->waiting_made_ = false;
                self->made_sent(boost::beast::error::timeout);
            }
        });
    }
    if (!ready.whole) { // cut short: the client sees no end
        return made_sent(net::error::connection_aborted);
    }
    // The close that follows is the end of an unchunked body; made_keep_ is already false here.
    if (!chunked_) {
        return made_sent({});
    }
    sending_made_ = true;
    made_ = nullptr; // nothing more to take
    net::async_write(derived().stream(), http::make_chunk_last(),
                     [self = derived().shared_from_this()](const error_code& failure, std::size_t) {
                         self->sending_made_ = false;
                         self->made_sent(failure);
                     });
}

// Ends a made body, sent or failed. One still held is abandoned, so that its maker does not go on
// for a client that takes no more.
template <class Derived> void answer_writer<Derived>::made_sent(const error_code& failure) {
    if (made_) {
        made_->abandon();
        made_ = nullptr;
    }
    made_piece_ = std::string();
    sent(failure, made_keep_, made_status_);
}

template <class Derived>
void answer_writer<Derived>::sent(const error_code& failure, bool keep, int status) {
    // Read before the reset, which closes the file and clears the writer ahead of the session
    // going on. A HEAD for a file counts as no file, its file_answer_ being dropped earlier.
    const bool file = file_answer_.has_value();
    file_answer_.reset();
    derived().written(failure, written_answer{status, keep, file, answer_due_});
}

// The members are defined here and not in the header, so a further session type needs its own line
// or it will not link.
template class answer_writer<plain_session>;
template class answer_writer<tls_session>;

} // namespace footing_parts
