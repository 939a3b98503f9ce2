/*
 * Runs an HTTP/1.1 server, plain or over TLS, on Boost.Asio until a signal stops it. One thread
 * runs the event loop, where connections are accepted, read and written; a request that the site
 * says may wait is answered on a thread pool, and its response is posted back to the loop. The hub
 * counts connections, admits them within the bounds and stops the loop once the last has ended
 * during a stop. A connection cycles from waiting to reading, answering, writing and waiting
 * again, and is kept alive by its pending handlers alone.
 */
#include "serve/footing.h"

#include "refusal.h"
#include "serve/bounds.h"
#include "serve/file_body.h"
#include "serve/kernel_send.h"
#include "serve/open_file_limit.h"
#include "serve/request_log.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/pct_string_view.hpp>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Descriptors kept for the database, the log and the listening socket.
constexpr std::size_t descriptors_kept = 64;

// An address as the course sees it: an IPv4 client of a dual-stack socket
// as the IPv4 address it is.
std::string address_text(const net::ip::address& address) {
    // Without this, the loopback address of a local proxy would arrive in its mapped form, and
    // is_proxy_address, which compares exact text, would not know it.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// A reverse proxy on this machine connects from here, for the whole class.
bool is_proxy_address(const std::string& address) {
    return address == "127.0.0.1" || address == "::1";
}

// Lets the hub hold plain and TLS connections, two different instances of the template below, in
// one map.
class connection_base {
  public:
    virtual ~connection_base() = default;
    // At a stop: ends the connection unless a request is under way on it.
    virtual void stop_if_idle() = 0;
};

// What every connection shares: the bounds on their number, the threads that
// answer, and whether the server is stopping. Counted under a mutex, for a
// connection may end on an answering thread.
class hub {
  public:
    // Keeps a reference to the site, which must outlive the hub and its threads.
    hub(const site& served, std::size_t most) : what(served), most_(most) {}

    // A place for one more connection from `address`, or none.
    bool admit(const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Looking the address up creates its entry with a count of 0, so a refusal has to remove
        // it again, or the map would grow by an entry for each address turned away. With 48
        // connections open from one address, the 49th is refused and the entry stays at 48.
        std::size_t& from_there = per_address_[address];
        if (total_ >= most_ ||
            (!is_proxy_address(address) && from_there >= bounds::connections_per_address)) {
            if (from_there == 0) {
                per_address_.erase(address);
            }
            return false;
        }
        ++from_there;
        ++total_;
        return true;
    }
    // Registers an admitted connection so that a stop can reach it. Numbers start at 1 and are not
    // reused, so leave cannot erase another's entry; a connection that never entered leaves with
    // 0, which matches none.
    std::size_t enter(const std::shared_ptr<connection_base>& one) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.emplace(++last_number_, one);
        return last_number_;
    }
    // Gives back what admit took, once for each admitted connection; the connection's destructor
    // calls it.
    void leave(std::size_t number, const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(number);
        if (--per_address_[address] == 0) {
            per_address_.erase(address);
        }
        --total_;
        // The pending signal wait keeps the loop supplied with work, so run would not return by
        // itself when the last connection ends; it has to be stopped here.
        if (total_ == 0 && stopping && running_) {
            io.stop();
        }
    }
    // Once the server has stopped: connections that end now, as their last
    // handlers are destroyed, stop nothing.
    void finished() {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    void stop_idle_connections() {
        // Declared outside the lock's scope on purpose: dropping the last reference to a
        // connection runs its destructor, which calls leave and takes the same mutex. Were these
        // references released under the lock, that would deadlock.
        std::vector<std::shared_ptr<connection_base>> open;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [number, one] : open_) {
                if (auto alive = one.lock()) {
                    open.push_back(std::move(alive));
                }
            }
            // With no connection open, no later leave will come to stop the loop.
            if (total_ == 0) {
                io.stop();
            }
        }
        for (const auto& one : open) {
            one->stop_if_idle();
        }
    }

    const site& what;
    // Empty when serving plain HTTP; the listener picks the connection's type by it.
    std::optional<net::ssl::context> tls;
    // Atomic because leave and prepare's callers may look at it while the signal handler, on the
    // loop's thread, sets it.
    std::atomic<bool> stopping{false};

  private:
    std::mutex mutex_;
    std::size_t most_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> per_address_;
    // Weak, so that being listed here does not keep a finished connection alive and its place
    // taken.
    std::map<std::size_t, std::weak_ptr<connection_base>> open_;
    std::size_t last_number_ = 0;
    bool running_ = true;

  public:
    // Last: destroyed first, while the counts above still stand.
    net::io_context io{1};
    // Declared after the loop, so destroyed before it: a task on the pool posts its response to
    // the loop, which must still exist then.
    net::thread_pool answering{bounds::answering_threads};
};

// A request the footing refuses itself, by the parser's verdict.
int refusal_status(const error_code& failure) {
    // Both mean that the header did not fit, either the parser's limit for it or the read buffer.
    // Any failure not named here, such as a malformed request line, gives 400.
    if (failure == http::error::header_limit || failure == http::error::buffer_overflow) {
        return 431;
    }
    return failure == http::error::body_limit ? 413 : 400;
}

// One client's connection. Each asynchronous step captures a shared pointer to it, so it lives as
// long as some handler is pending or running; when a handler returns without starting another
// step, the connection is destroyed, its socket closes and its place in the hub is free. It has
// one step under way at a time, apart from the timer beside a file sent by the kernel, so its
// fields need no lock.
template <class Stream>
class connection : public connection_base, public std::enable_shared_from_this<connection<Stream>> {
  public:
    template <class... Arguments>
    connection(hub& shared, std::string address, Arguments&&... stream)
        : hub_(shared), address_(std::move(address)), stream_(std::forward<Arguments>(stream)...) {}
    ~connection() override {
        // May run on an answering thread, when a task there held the last reference.
        hub_.leave(number_, address_);
    }

    // Separate from the constructor because shared_from_this works only once a shared pointer owns
    // the object.
    void start() {
        number_ = hub_.enter(this->shared_from_this());
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            wait_for_request();
        } else {
            lowest().expires_after(bounds::handshake_deadline);
            // On failure the handler starts nothing, which drops the last reference and so ends
            // the connection.
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](const error_code& failure) {
                                        if (!failure) {
                                            self->wait_for_request();
                                        }
                                    });
        }
    }

    void stop_if_idle() override {
        // Posted rather than done here, so that idle_ is read in turn with the connection's own
        // handlers. Cancelling makes the pending read fail, and its handler closes the connection;
        // a request already being read or answered goes on.
        net::post(lowest().get_executor(), [self = this->shared_from_this()] {
            if (self->idle_) {
                self->lowest().cancel();
            }
        });
    }

  private:
    beast::tcp_stream& lowest() {
        return beast::get_lowest_layer(stream_);
    }

    // Between requests, the idle timeout; from the first byte of one, its
    // deadline.
    void wait_for_request() {
        // Checked before looking at the buffer, so at a stop, or after the 1000th answer, requests
        // already sent behind the last one are not answered.
        if (hub_.stopping || answered_ == bounds::requests_per_connection) {
            return close();
        }
        if (buffer_.size() > 0) {
            return start_request(); // sent behind the last, pipelined
        }
        idle_ = true;
        lowest().expires_after(bounds::idle_timeout);
        // Reads whatever comes first instead of a whole header, so that the arrival of one byte
        // can switch the short idle timeout to the request's own deadline. The buffer is empty
        // here, so the 4096 bytes fit within its limit.
        stream_.async_read_some(
            buffer_.prepare(4096),
            [self = this->shared_from_this()](const error_code& failure, std::size_t got) {
                self->idle_ = false;
                if (failure || self->hub_.stopping) {
                    return self->close();
                }
                self->buffer_.commit(got);
                self->start_request();
            });
    }

    void start_request() {
        // The time logged for a request counts from here, so it includes reading the request and
        // writing its answer.
        started_ = std::chrono::steady_clock::now();
        lowest().expires_after(bounds::request_deadline);
        // A parser serves one message only, so each request gets a new one; its limits have to be
        // set before reading begins.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(bounds::header_block));
        parser_->body_limit(bounds::body);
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
        // A Transfer-Encoding whose last coding is not chunked does not tell where the body ends,
        // so the request cannot be parted from what follows it.
        const bool framing_unknown =
            header.count(http::field::transfer_encoding) > 0 && !parser_->chunked();
        if (framed_twice || framing_unknown) {
            return refuse(400);
        }
        // True after the header alone when the request has no body, as with a usual GET; there is
        // nothing further to read.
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
        // After a refusal the position in the byte stream may be unknown, the rest of a body still
        // being on its way, so the connection closes once the refusal is written.
        keep_alive_ = false;
        // The parser may be absent, or may have failed before the header was complete; the log
        // then gets a dash for the method.
        method_ = parser_ && parser_->is_header_done() ? std::string(parser_->get().method_string())
                                                       : "-";
        write(hub_.what.refuse(status));
    }

    // Turns the parsed message into the site's request and has it answered, here or on the pool.
    // Everything is copied or moved out of the message, which ends with this call.
    void answer() {
        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        keep_alive_ = message.keep_alive();
        method_ = std::string(message.method_string());
        http_request request;
        request.method = method_;
        const std::string_view target = message.target();
        const std::size_t question = target.find('?');
        // Split at the question mark before decoding, so that an escaped one stays in the path:
        // /a%3Fb?x=1 gives the path /a?b and the query x=1. A broken escape such as %zz makes the
        // view an error, answered with 400. The query is passed on undecoded.
        const auto path = boost::urls::make_pct_string_view(target.substr(0, question));
        if (!path) {
            return refuse(400);
        }
        request.path = path->decode();
        path_ = request.path;
        if (question != std::string_view::npos) {
            request.query = std::string(target.substr(question + 1));
        }
        // Names are lowered because HTTP does not distinguish their case; a header sent twice
        // stays as two entries, in the order received. The cast to unsigned char is needed because
        // tolower is undefined for negative values.
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            request.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        request.body = std::move(message.body());
        request.peer = address_;
        // An answer that will not wait is made right here, sparing two changes of thread; one that
        // may would hold up every other connection if made on the loop.
        if (!hub_.what.may_wait(request)) {
            return write(answered(request));
        }
        net::post(hub_.answering,
                  [self = this->shared_from_this(), request = std::move(request)]() mutable {
                      http_response response = self->answered(request);
                      // Back to the loop's thread before writing: the stream and its timers are
                      // not to be touched from two threads at once.
                      net::post(self->lowest().get_executor(),
                                [self, response = std::move(response)]() mutable {
                                    self->write(std::move(response));
                                });
                  });
    }

    // Used on both the loop and the pool. An exception leaving a pool task would end the process,
    // and one leaving a handler would leave run, so whatever the site throws is logged and becomes
    // a 500.
    http_response answered(const http_request& request) {
        try {
            return hub_.what.answer(request);
        } catch (...) {
            log_failure(std::current_exception());
            return hub_.what.refuse(500);
        }
    }

    // Fills in all but the body, which must already be in place, since prepare_payload derives
    // Content-Length from it.
    template <class Body> void prepare(http::response<Body>& message, const http_response& from) {
        message.result(static_cast<unsigned>(from.status));
        message.version(11);
        for (const auto& [name, value] : from.headers) {
            // Unlike set, insert keeps earlier fields of the same name, so a response can carry
            // several Set-Cookie headers.
            message.insert(name, value);
        }
        // During a stop the answer tells its client that the connection closes, and sent reads the
        // same flag to do so.
        message.keep_alive(keep_alive_ && !hub_.stopping);
        message.prepare_payload();
    }

    void write(http_response response) {
        ++answered_;
        // A file that cannot be opened or measured falls through to the text answer below with a
        // 500, and that status is the one logged.
        if (response.file) {
            file_body::value_type file;
            error_code failure;
            file.file.open(response.file->string().c_str(), beast::file_mode::scan, failure);
            if (!failure) {
                file.size = file.file.size(failure);
            }
            if (!failure) {
                // Built in place from a moved body, because an open file can be moved but not
                // copied.
                file_answer_.emplace(std::piecewise_construct, std::make_tuple(std::move(file)),
                                     std::make_tuple());
                prepare(*file_answer_, response);
                // The kernel copies the file's bytes to the socket as they are, past any
                // encryption, so a TLS connection has to take the ordinary writer.
                if (std::is_same_v<Stream, beast::tcp_stream> && kernel_sends_files()) {
                    return send_by_kernel(*file_answer_, response.status);
                }
                return send(*file_answer_, response.status);
            }
            response = hub_.what.refuse(500);
        }
        text_answer_.emplace();
        text_answer_->body() = std::move(response.body);
        prepare(*text_answer_, response);
        send(*text_answer_, response.status);
    }

    void send(http::response<file_body>& message, int status) {
        lowest().expires_after(bounds::answer_deadline);
        http::async_write(stream_, message,
                          [self = this->shared_from_this(), status,
                           keep = message.keep_alive()](const error_code& failure, std::size_t) {
                              self->sent(failure, keep, status);
                          });
    }

    // A page is laid out in one piece and written at once: written by Beast's
    // writer as a dozen buffers, one per header, it took a sixth more
    // instructions (callgrind: 61,000 a page against 51,000).
    void send(http::response<http::string_body>& message, int status) {
        std::ostringstream laid_out;
        laid_out << message;
        // Kept in a member because the asynchronous write reads from this memory until its handler
        // runs.
        wire_ = std::move(laid_out).str();
        lowest().expires_after(bounds::answer_deadline);
        net::async_write(stream_, net::buffer(wire_),
                         [self = this->shared_from_this(), status,
                          keep = message.keep_alive()](const error_code& failure, std::size_t) {
                             self->sent(failure, keep, status);
                         });
    }

    // The header laid out and written, then the file handed to the kernel,
    // a part each time the socket takes more, all within the answer's deadline.
    void send_by_kernel(http::response<file_body>& message, int status) {
        std::ostringstream laid_out;
        laid_out << message.base();
        wire_ = std::move(laid_out).str();
        file_sent_ = 0;
        lowest().expires_after(bounds::answer_deadline);
        // The stream's own timeout covers operations made through the stream, such as the header's
        // write, but not the waits on the raw socket in send_file_rest; this timer bounds those.
        // Both start now, so header and file share one deadline.
        kernel_deadline_.expires_after(bounds::answer_deadline);
        net::async_write(stream_, net::buffer(wire_),
                         [self = this->shared_from_this(), status,
                          keep = message.keep_alive()](const error_code& failure, std::size_t) {
                             if (failure) {
                                 return self->sent(failure, keep, status);
                             }
                             // When the time runs out, cancelling the socket makes the pending
                             // wait fail, and its handler ends the answer. The timer being
                             // cancelled first reports an error here, and nothing is done.
                             self->kernel_deadline_.async_wait([self](const error_code& early) {
                                 if (!early) {
                                     self->lowest().socket().cancel();
                                 }
                             });
                             self->send_file_rest(status, keep);
                         });
    }

    // Sends from file_sent_ on until the file is done, the socket takes no more, or something
    // fails. For a file of 100,000 bytes where the kernel takes 60,000 and then 0, it waits until
    // the socket is writable and comes back to go on at offset 60,000. An empty file skips the
    // loop and is finished at once.
    void send_file_rest(int status, bool keep) {
        tcp::socket& socket = lowest().socket();
        file_body::value_type& file = file_answer_->body();
        error_code failure;
        // In blocking mode a slow client would hold the loop's only thread inside kernel_send, and
        // all other connections with it.
        socket.native_non_blocking(true, failure);
        while (!failure && file_sent_ < file.size) {
            const long long sent =
                kernel_send(socket.native_handle(), file.file.native_handle(), file_sent_,
                            static_cast<std::size_t>(file.size - file_sent_));
            if (sent < 0) {
                // The exact cause is not kept: any error serves, as sent only asks whether there
                // was one.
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
        // Also releases the timer's handler, which holds a reference to the connection.
        kernel_deadline_.cancel();
        sent(failure, keep, status);
    }

    // The end of every answer, whichever way it was written. The line is logged before the method
    // and path are reset, and keep is passed in as a copy because the message it came from is
    // destroyed here.
    void sent(const error_code& failure, bool keep, int status) {
        log_request(method_, path_, status, std::chrono::steady_clock::now() - started_);
        text_answer_.reset();
        file_answer_.reset();
        wire_.clear();
        method_ = "-";
        path_ = "-";
        if (failure || !keep) {
            return close();
        }
        wait_for_request();
    }

    void close() {
        // Errors are dropped, for the client may have closed its side already. No new step is
        // started, so the connection goes away once the running handler returns.
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    hub& hub_;
    std::string address_;
    Stream stream_;
    std::size_t number_ = 0;
    beast::flat_buffer buffer_{bounds::read_buffer};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> text_answer_;
    std::optional<http::response<file_body>> file_answer_;
    std::string wire_; // a page as it is written
    net::steady_timer kernel_deadline_{lowest().get_executor()};
    std::uint64_t file_sent_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::string method_ = "-";
    std::string path_ = "-";
    std::size_t answered_ = 0;
    bool idle_ = false;
    bool keep_alive_ = true;
};

// Accepts one socket at a time and starts the next accept from the handler of the last. Its
// handlers capture a bare pointer, so it has to outlive the running loop.
class listener {
  public:
    listener(hub& shared, tcp::acceptor& acceptor) : hub_(shared), acceptor_(acceptor) {}

    void accept() {
        acceptor_.async_accept([this](const error_code& failure, tcp::socket socket) {
            // Closing the acceptor at a stop aborts the pending accept; returning without another
            // ends the chain.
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
        // Fails when the client has already gone; the socket, held by value, closes on return.
        // Nothing was counted yet, so nothing is given back.
        const tcp::endpoint peer = socket.remote_endpoint(failure);
        if (failure) {
            return;
        }
        std::string address = address_text(peer.address());
        // From here on the hub has counted the connection, and only the destructor of the object
        // made below gives that place back.
        if (!hub_.admit(address)) {
            return; // closed as it goes
        }
        // A page is written in more than one piece: without this, the second
        // waits for the client's delayed acknowledgement, 40 ms.
        socket.set_option(tcp::no_delay(true), failure);
        if (hub_.tls) {
            std::make_shared<connection<beast::ssl_stream<beast::tcp_stream>>>(
                hub_, std::move(address), std::move(socket), *hub_.tls)
                ->start();
        } else {
            std::make_shared<connection<beast::tcp_stream>>(hub_, std::move(address),
                                                            std::move(socket))
                ->start();
        }
    }

    hub& hub_;
    tcp::acceptor& acceptor_;
    net::steady_timer retry_{hub_.io};
};

// Loads the certificate chain and key before the server listens, so a wrong pair stops it at the
// start instead of failing each handshake. With the older protocols switched off, TLS 1.2 and
// later remain.
net::ssl::context tls_context(const footing_settings& settings) {
    net::ssl::context context(net::ssl::context::tls_server);
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                        net::ssl::context::no_tlsv1_1);
    error_code failure;
    context.use_certificate_chain_file(settings.tls_certificate, failure);
    if (!failure) {
        context.use_private_key_file(settings.tls_key, net::ssl::context::pem, failure);
    }
    if (failure) {
        throw refusal(settings.tls_certificate + ": with " + settings.tls_key +
                      ", is not a PEM certificate and its private key; give the pair your "
                      "server's HTTPS uses");
    }
    return context;
}

// A host name may resolve to several addresses; the first is the one listened on.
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

// Takes the port from the bound socket rather than from the settings, so with port 0, where the
// system picks one, the real port is shown. A host containing a colon is an IPv6 address and needs
// brackets to keep it apart from the port.
std::string address_of(const tcp::endpoint& at, const footing_settings& settings) {
    const bool bracketed = settings.host.find(':') != std::string::npos;
    return std::string(settings.tls_certificate.empty() ? "http://" : "https://") +
           (bracketed ? "[" : "") + settings.host + (bracketed ? "]" : "") + ":" +
           std::to_string(at.port());
}

} // namespace

// Blocks the calling thread, which runs the loop, until a stop is complete. Throws refusal before
// serving anything when the certificate, the address or the port cannot be used.
void serve_until_stopped(const footing_settings& settings, const site& what,
                         const std::function<void()>& at_once) {
#ifdef SIGPIPE
    // A file handed to the kernel for a client that has left raises SIGPIPE,
    // which would end the server (seen under load): it is the one write
    // that cannot ask for an error instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::size_t descriptors = raise_open_file_limit(bounds::connections);
    // With 1024 descriptors the hub takes at most 960 connections, leaving 64 for the rest. At 128
    // or fewer the subtraction would leave too little, or wrap below zero, so the limit is 64.
    hub shared(what, descriptors > 2 * descriptors_kept
                         ? std::min(bounds::connections, descriptors - descriptors_kept)
                         : descriptors_kept);
    if (!settings.tls_certificate.empty()) {
        shared.tls.emplace(tls_context(settings));
    }
    // The acceptor, signals and timers belong to the hub's loop, so they are declared after the
    // hub and destroyed before it.
    tcp::acceptor acceptor(shared.io);
    listen_on(acceptor, endpoint_of(shared.io, settings), settings);
    what.listening(address_of(acceptor.local_endpoint(), settings));

    net::signal_set signals(shared.io, SIGINT, SIGTERM);
    net::steady_timer grace(shared.io);
    // A named std::function, not a plain lambda, because it has to pass itself on to wait for the
    // second signal.
    std::function<void(const error_code&, int)> on_signal = [&](const error_code& failure,
                                                                int number) {
        if (failure) {
            return;
        }
        if (shared.stopping) {
            at_once();
            // Ends the process without destructors or waiting for the pool, by the shell's
            // convention for signals: 130 for SIGINT, 143 for SIGTERM.
            std::_Exit(128 + number);
        }
        // Set before any connection is ended: the hub stops the loop on the last leave only if it
        // sees this flag.
        shared.stopping = true;
        log_line("stopping: the requests under way are answered, for " +
                 std::to_string(bounds::stop_grace.count()) +
                 " s at most; a second signal stops at once");
        error_code ignored;
        acceptor.close(ignored);
        // The loop is stopped after 8 seconds even if clients are still reading; their unfinished
        // answers are dropped.
        grace.expires_after(bounds::stop_grace);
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
    // Must come before the hub is destroyed. Handlers left in the stopped loop never run, but
    // destroying them destroys their connections, which still call leave.
    shared.finished();
    // A hand-in still being committed is finished, though never answered.
    shared.answering.join();
}
