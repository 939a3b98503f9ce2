#include "serve/footing/outbound.h"

#include "serve/footing/bounds.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

bool on_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// How often a wait looks whether its request is abandoned.
constexpr std::chrono::milliseconds abandon_check{50};

// Runs the operation `start` begins to its end, or until `abandoned` turns
// true. Asynchronous, so that the stream's deadline holds for it (a
// blocking call would wait without end).
template <class Start>
void awaited(net::io_context& context, const std::atomic<bool>* abandoned, Start start) {
    beast::error_code failure;
    start([&](const beast::error_code& code, auto&&...) { failure = code; });
    context.restart();
    while (!context.stopped()) {
        if (abandoned != nullptr && abandoned->load()) {
            throw std::runtime_error("given up, as the server stops");
        }
        context.run_for(abandon_check);
    }
    if (failure) {
        throw beast::system_error(failure);
    }
}

// Writes `request` to `stream`, reads the answer, within the deadline.
template <class Stream>
outbound_answer exchange(net::io_context& context, const std::atomic<bool>* abandoned,
                         Stream& stream, beast::tcp_stream& lowest,
                         http::request<http::string_body>& request) {
    awaited(context, abandoned, [&](auto done) { http::async_write(stream, request, done); });
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(bounds::outbound_body);
    awaited(context, abandoned, [&](auto done) { http::async_read(stream, buffer, parser, done); });
    outbound_answer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        answer.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    answer.body = std::move(parser.get().body());
    lowest.close();
    return answer;
}

} // namespace

outbound_answer send_outbound(const outbound_request& request) {
    outbound_answer refused;
    const auto url = boost::urls::parse_absolute_uri(request.url);
    if (!url || url->host().empty()) {
        refused.failure = request.url + " is no absolute URL";
        return refused;
    }
    const bool secure = url->scheme() == "https";
    std::string host(url->host());
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    if (!secure && (url->scheme() != "http" || !on_loopback(host))) {
        refused.failure = request.url + " is not https";
        return refused;
    }
    const std::string port = url->has_port() ? std::string(url->port()) : secure ? "443" : "80";
    std::string target(url->encoded_path());
    target = (target.empty() ? "/" : target) +
             (url->has_query() ? "?" + std::string(url->encoded_query()) : "");
    http::request<http::string_body> message{http::string_to_verb(request.method), target, 11};
    message.set(http::field::host, std::string(url->encoded_host_and_port()));
    message.set(http::field::user_agent, "login_gate");
    for (const auto& [name, value] : request.headers) {
        message.set(name, value);
    }
    if (!request.body.empty() || request.method == "POST") {
        message.body() = request.body;
        message.prepare_payload();
    }
    try {
        net::io_context context;
        tcp::resolver resolver(context);
        beast::tcp_stream lowest(context);
        lowest.expires_after(bounds::outbound_deadline);
        const auto addresses = resolver.resolve(host, port);
        awaited(context, request.abandoned,
                [&](auto done) { lowest.async_connect(addresses, done); });
        if (!secure) {
            return exchange(context, request.abandoned, lowest, lowest, message);
        }
        net::ssl::context tls(net::ssl::context::tls_client);
        tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                        net::ssl::context::no_tlsv1_1);
        tls.set_default_verify_paths(); // the system's store, or SSL_CERT_FILE's
        tls.set_verify_mode(net::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream&> stream(lowest, tls);
        // What the certificate must name: the host's name, which the server
        // also picks its certificate by, or its address.
        SSL* const tls_session = stream.native_handle();
        boost::system::error_code not_an_address;
        net::ip::make_address(host, not_an_address);
        if (not_an_address) {
            SSL_ctrl(tls_session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str()));
            SSL_set1_host(tls_session, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_session), host.c_str());
        }
        awaited(context, request.abandoned,
                [&](auto done) { stream.async_handshake(net::ssl::stream_base::client, done); });
        return exchange(context, request.abandoned, stream, lowest, message);
    } catch (const std::exception& failure) {
        refused.failure = host + ": " + failure.what();
        return refused;
    }
}
