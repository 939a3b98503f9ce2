#pragma once

// How one connection writes its answers, one at a time, each within the
// answer's deadline: a page laid out whole and written at once, a file read
// as it is sent (or handed to the kernel), a body made while it is sent. It
// knows nothing of the request the answer is for but what it is told.
#include "serve/footing/bounds.h"
#include "serve/footing/file_body.h"
#include "serve/footing/made_body.h"
#include "serve/site/site.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace footing_parts {

// An answer written, or given up, as the connection goes on after it.
struct written_answer {
    int status = 0;
    bool keep = false; // the connection stays open for another request
    // A file's bytes, which may still wait in the kernel for a client that
    // reads slowly: a page's few kilobytes may stay behind a close, a file's
    // are waited for (see session.h).
    bool file = false;
    // Its deadline: the client takes it within it, or the connection ends.
    std::chrono::steady_clock::time_point due;
};

// The writer of the connection `Derived` (plain_session.h, tls_session.h),
// a base of its session as in Beast's flex server: `Derived` gives its
// `stream()`, `shared_from_this()` and `sends_files_by_kernel()`, and is
// told each answer's end by `written(failure, answer)`. Its code is compiled
// once, in answer_writer.cpp, for each of the two.
template <class Derived> class answer_writer {
  public:
    answer_writer(const answer_writer&) = delete;
    answer_writer& operator=(const answer_writer&) = delete;

  protected:
    answer_writer(const footing_bounds& bounds, const site& what,
                  const boost::asio::any_io_executor& executor);
    // A body still being made is given up: its maker stops at its next piece.
    ~answer_writer();

    Derived& derived() {
        return static_cast<Derived&>(*this);
    }
    boost::beast::tcp_stream& lowest() {
        return boost::beast::get_lowest_layer(derived().stream());
    }

    // `response`, said to end the connection unless `keep`; to a HEAD
    // (`head`), its header alone, with the length of what GET would send.
    void send_answer(http_response response, bool keep, bool head);
    // A body to be made on another thread while this connection sends it:
    // its maker wakes the connection once there is more of it to send.
    std::shared_ptr<made_body> made_body_for_this();
    // `response`'s header, then `body` as it is made: in chunks, or, to a
    // client of HTTP/1.0 (`version` 10), which knows none, as it comes until
    // the close. `keep` as for send_answer.
    void send_made(http_response response, std::shared_ptr<made_body> body, bool keep, bool head,
                   unsigned version);

  private:
    void send_file(bool keep, int status);
    void send_laid_out(bool keep, int status);
    void send_by_kernel(bool keep, int status);
    void send_file_rest(bool keep, int status);
    void send_made_pieces();
    void made_sent(const boost::system::error_code& failure);
    void sent(const boost::system::error_code& failure, bool keep, int status);
    // The answer's deadline, from now.
    void start_deadline();

    const footing_bounds& bounds_;
    const site& what_;
    std::string wire_; // a page, or an answer's header, as it is written
    std::optional<boost::beast::http::response<file_body>> file_answer_;
    boost::asio::steady_timer kernel_deadline_;
    std::uint64_t file_sent_ = 0; // of the file handed to the kernel
    std::shared_ptr<made_body> made_;
    std::string made_piece_; // the piece of it being written
    bool sending_made_ = false;
    bool waiting_made_ = false; // for its maker
    boost::asio::steady_timer made_wait_;
    bool chunked_ = false;
    bool made_keep_ = false;
    int made_status_ = 0;
    std::chrono::steady_clock::time_point answer_due_;
};

} // namespace footing_parts
