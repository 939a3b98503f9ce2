/*
 * Copies a parsed head into the site's own request type, splitting the target at its first
 * question mark and passing one forwarded-for line, with the peer, to client_of.
 */
#include "serve/footing/request_head.h"

#include "serve/footing/client_address.h"

#include <boost/beast/core/string.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cctype>
#include <string_view>

std::optional<http_request> request_head(const boost::beast::http::request_header<>& head,
                                         const boost::asio::ip::address& peer) {
    http_request request;
    request.method = std::string(head.method_string());
    const std::string_view target = head.target();
    const std::size_t question = target.find('?');
    // Split before decoding, so an escaped question mark stays in the path: /a%3Fb?x=%31 gives
    // path /a?b and query x=%31.
    const auto path = boost::urls::make_pct_string_view(target.substr(0, question));
    if (!path) {
        return std::nullopt;
    }
    request.path = path->decode();
    if (question != std::string_view::npos) {
        request.query = std::string(target.substr(question + 1));
    }
    // A proxy adds its entry last, on the last line if it adds a line.
    std::string_view forwarded_for;
    for (const auto& field : head) {
        if (boost::beast::iequals(field.name_string(), "X-Forwarded-For")) {
            // Each such line replaces the one before, so the last counts; with none, the view
            // stays empty.
            forwarded_for = field.value();
        }
        std::string name(field.name_string());
        for (char& c : name) {
            // tolower is undefined for negative values, which a plain char may hold.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    request.client = client_of(peer, forwarded_for);
    return request;
}
