/*
 * Sends one HTTP/1.1 request to another server and hands back either its answer or a sentence on
 * why there is none. send_outbound checks the URL, has the host looked up on a thread of its own,
 * connects, shakes hands for https, and lets exchange write the request and read the answer. One
 * deadline, set before the lookup, covers all these steps. The asynchronous ones go through
 * awaited, which runs an io_context private to the call, so the calling thread blocks meanwhile.
 * Network failures travel as exceptions up to send_outbound, which turns them into the failure
 * text.
 */
#include "serve/footing/outbound.h"

#include "serve/site/absolute_url.h"
#include "serve/site/loopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Takes the largest unit that divides the size evenly, so the figure is exact: 2097152 gives "2
// MiB", 65536 gives "64 KiB", but 1536 gives "1536 bytes". Zero divides evenly too and reads "0
// MiB".
std::string size_in_words(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    }
    if (bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// What went wrong with `host`, said for whoever set the platform up: never
// the library's text, which names its source files. `verified` is what
// checking the server's certificate found.
std::string failure_in_words(const beast::error_code& code, const std::string& host,
                             const outbound_settings& settings, long verified) {
    if (code == beast::error::timeout) {
        return "no answer from " + host + " within " + std::to_string(settings.deadline.count()) +
               " s";
    }
    if (code == net::error::connection_refused) {
        return "connection refused by " + host;
    }
    if (code == net::error::host_not_found || code == net::error::host_not_found_try_again ||
        code == net::error::no_data) {
        return host + " could not be found";
    }
    if (code == net::error::network_unreachable || code == net::error::host_unreachable) {
        return host + " cannot be reached from here";
    }
    if (code == http::error::body_limit) {
        return host + "'s answer is larger than " + size_in_words(settings.body_limit);
    }
    if (code == http::error::end_of_stream || code == net::error::eof ||
        code == net::error::connection_reset || code == net::ssl::error::stream_truncated) {
        return host + " closed the connection before it answered";
    }
    // `verified` differs from X509_V_OK only when the handshake itself failed, so a TLS error in a
    // later write or read falls through to the general sentence at the end of this block.
    if (code.category() == net::error::get_ssl_category()) {
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH ||
            verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            return host + "'s certificate is not trusted: it is for another host";
        }
        if (verified != X509_V_OK) {
            return host +
                   "'s certificate is not trusted: " + X509_verify_cert_error_string(verified);
        }
        return "no secure connection with " + host + ": " + code.message();
    }
    return "no answer from " + host + ": " + code.message();
}

// How often a wait looks whether its request is abandoned.
constexpr std::chrono::milliseconds abandon_check{50};

// Runs the operation `start` begins to its end, or until `abandoned` turns
// true. Asynchronous, so that the stream's deadline holds for it (a
// blocking call would wait without end).
template <class Start>
void awaited(net::io_context& context, const std::atomic<bool>* abandoned, Start start) {
    // The completion handler writes here by reference, and ignores what follows the code (an
    // endpoint or a byte count). Left untouched, it means success.
    beast::error_code failure;
    start([&](const beast::error_code& code, auto&&...) { failure = code; });
    // The previous operation left the context stopped when its work ran out; without the restart,
    // the loop would be skipped and this operation never run.
    context.restart();
    while (!context.stopped()) {
        // Throwing leaves the operation pending, with a handler that refers to this frame. The
        // context must therefore not be run again: the caller unwinds and destroys it, which
        // discards the handler without calling it.
        if (abandoned != nullptr && abandoned->load()) {
            throw std::runtime_error("given up, as the server stops");
        }
        // Returns as soon as the operation has ended, so the 50 ms slices delay only the look at
        // `abandoned`, not the result.
        context.run_for(abandon_check);
    }
    if (failure) {
        throw beast::system_error(failure);
    }
}

// `lookup`'s addresses for `host`, or a timeout once `deadline` passes, or
// the stop. A lookup blocks (getaddrinfo), and no call can cancel it: it
// runs on a thread of its own, which ends by itself once the lookup does,
// its result no longer awaited.
tcp::resolver::results_type looked_up(const host_lookup& lookup, const std::string& host,
                                      const std::string& port,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::atomic<bool>* abandoned) {
    // Owned jointly by the caller and the lookup's thread: whichever finishes last frees it, so a
    // caller that gave up leaves nothing dangling.
    struct outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<std::string> addresses;
        std::exception_ptr failure;
    };
    const auto shared = std::make_shared<outcome>();
    // Everything is captured by value, for the thread may outlive this call and its arguments. An
    // exception must not leave the thread, which would end the process, so it is carried over in
    // `failure`.
    std::thread([shared, lookup, host, port] {
        std::vector<std::string> addresses;
        std::exception_ptr failure;
        try {
            addresses = lookup(host, port);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->addresses = std::move(addresses);
        shared->failure = failure;
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The wait tests `finished` before the checks below, so a result that is there wins over a
    // stop or a deadline noticed in the same round. A timeout is noticed up to about 50 ms late.
    while (!shared->done.wait_for(lock, abandon_check, [&] { return shared->finished; })) {
        if (abandoned != nullptr && abandoned->load()) {
            throw std::runtime_error("given up, as the server stops");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw beast::system_error(beast::error::timeout);
        }
    }
    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
    std::vector<tcp::endpoint> endpoints;
    const auto port_number = static_cast<unsigned short>(std::stoul(port));
    for (const std::string& address : shared->addresses) {
        endpoints.emplace_back(net::ip::make_address(address), port_number);
    }
    // A lookup that succeeds with no addresses is reported like an unknown host.
    if (endpoints.empty()) {
        throw beast::system_error(net::error::host_not_found);
    }
    return tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), host, port);
}

// Writes `request` to `stream`, reads the answer, within the deadline.
template <class Stream>
outbound_answer exchange(net::io_context& context, const std::atomic<bool>* abandoned,
                         Stream& stream, beast::tcp_stream& lowest,
                         http::request<http::string_body>& request, std::size_t body_limit) {
    awaited(context, abandoned, [&](auto done) { http::async_write(stream, request, done); });
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A larger body makes the read fail with body_limit, which failure_in_words puts into words,
    // instead of filling memory.
    parser.body_limit(body_limit);
    awaited(context, abandoned, [&](auto done) { http::async_read(stream, buffer, parser, done); });
    outbound_answer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    answer.reason = std::string(parser.get().reason());
    // Names are lowered so that callers can compare them directly, as HTTP ignores their case. A
    // header sent twice stays two entries, in the order received.
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        answer.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    answer.body = std::move(parser.get().body());
    // Each connection carries one exchange. This closes the TCP layer directly, with no TLS
    // closing handshake; for plain http `lowest` and `stream` are the same object.
    lowest.close();
    return answer;
}

} // namespace

// Blocks until the system's resolver answers, and throws when it fails; looked_up runs its lookup
// on a separate thread for that reason. The context is never run, as the blocking resolve needs no
// handlers.
std::vector<std::string> system_lookup(const std::string& host, const std::string& port) {
    net::io_context context;
    tcp::resolver resolver(context);
    std::vector<std::string> addresses;
    for (const auto& entry : resolver.resolve(host, port)) {
        addresses.push_back(entry.endpoint().address().to_string());
    }
    return addresses;
}

outbound_answer send_outbound(const outbound_request& request, const outbound_settings& settings) {
    outbound_answer refused;
    const auto url = absolute_url(request.url);
    if (!url || url->host().empty()) {
        refused.failure = request.url + " is no absolute URL";
        return refused;
    }
    const bool secure = url->scheme() == "https";
    std::string host(url->host());
    // An IPv6 host comes in brackets, but the lookup, make_address and the certificate check take
    // the bare address: "[::1]" has 5 characters, and the 3 from index 1 give "::1".
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    // Both halves matter: a scheme other than http or https is refused even on loopback, and http
    // is refused anywhere else.
    if (!secure && (url->scheme() != "http" || !on_loopback(request.url))) {
        refused.failure = request.url + " is not https (plain http only to 127.0.0.0/8 or ::1)";
        return refused;
    }
    const std::string port = url->has_port() ? std::string(url->port()) : secure ? "443" : "80";
    std::string target(url->encoded_path());
    // A request line needs a path, so an empty one becomes "/": with the query x=1 the target is
    // "/?x=1".
    target = (target.empty() ? "/" : target) +
             (url->has_query() ? "?" + std::string(url->encoded_query()) : "");
    http::request<http::string_body> message{http::string_to_verb(request.method), target, 11};
    message.set(http::field::host, std::string(url->encoded_host_and_port()));
    message.set(http::field::user_agent, "login_gate");
    // `set` replaces, so a caller's header overrides the two above, and of a name given twice only
    // the last value is sent.
    for (const auto& [name, value] : request.headers) {
        message.set(name, value);
    }
    // Comes after the caller's headers, so that Content-Length follows the real body. An empty
    // POST gets "Content-Length: 0", which tells the server not to wait for a body.
    if (!request.body.empty() || request.method == "POST") {
        message.body() = request.body;
        message.prepare_payload();
    }
    // Declared outside the try block so that the handler below can read it; it keeps this value
    // unless the handshake fails.
    long verified = X509_V_OK;
    try {
        const auto deadline = std::chrono::steady_clock::now() + settings.deadline;
        const auto addresses = looked_up(settings.lookup, host, port, deadline, request.abandoned);
        net::io_context context;
        beast::tcp_stream lowest(context);
        // An absolute time, not a span per operation: connecting, handshake, write and read share
        // what the lookup has left.
        lowest.expires_at(deadline);
        awaited(context, request.abandoned,
                [&](auto done) { lowest.async_connect(addresses, done); });
        if (!secure) {
            return exchange(context, request.abandoned, lowest, lowest, message,
                            settings.body_limit);
        }
        net::ssl::context tls(net::ssl::context::tls_client);
        tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                        net::ssl::context::no_tlsv1_1);
        tls.set_default_verify_paths(); // the system's store, or SSL_CERT_FILE's
        tls.set_verify_mode(net::ssl::verify_peer);
        // Created after the settings above, which a session takes from its context at creation. It
        // only refers to `lowest`, so the deadline set there holds for the TLS operations too.
        beast::ssl_stream<beast::tcp_stream&> stream(lowest, tls);
        // What the certificate must name: the host's name, which the server
        // also picks its certificate by, or its address.
        SSL* const tls_session = stream.native_handle();
        // The parse is only a test: an error means that `host` is a name. The server name
        // extension carries names, not addresses, so an address gets the certificate check alone.
        boost::system::error_code not_an_address;
        net::ip::make_address(host, not_an_address);
        if (not_an_address) {
            SSL_ctrl(tls_session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str()));
            SSL_set1_host(tls_session, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_session), host.c_str());
        }
        try {
            awaited(context, request.abandoned, [&](auto done) {
                stream.async_handshake(net::ssl::stream_base::client, done);
            });
        } catch (const beast::system_error&) {
            // Must be read here: the session belongs to `stream`, which unwinding destroys before
            // the outer handler runs.
            verified = SSL_get_verify_result(tls_session);
            throw;
        }
        return exchange(context, request.abandoned, stream, lowest, message, settings.body_limit);
    } catch (const beast::system_error& failure) {
        refused.failure = failure_in_words(failure.code(), host, settings, verified);
        return refused;
    } catch (const std::exception& failure) {
        // Has to follow the system_error handler, since that type is a std::exception too. An
        // abandoned request ends here, its text closing with "given up, as the server stops".
        refused.failure = "no answer from " + host + ": " + failure.what();
        return refused;
    }
}
