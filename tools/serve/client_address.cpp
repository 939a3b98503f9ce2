/*
 * Reduces a request to one textual client address. parsed reads text without throwing and unmaps
 * IPv4-mapped addresses before client_address tests for loopback, so a mapped loopback peer also
 * counts as a local proxy.
 */
#include "serve/client_address.h"

#include "files/csv.h"

#include <optional>

namespace ip = boost::asio::ip;

namespace {

ip::address unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::optional<ip::address> parsed(const std::string& text) {
    boost::system::error_code failure;
    const ip::address address = ip::make_address(text, failure);
    return failure ? std::nullopt : std::optional<ip::address>(unmapped(address));
}

} // namespace

std::string address_text(const ip::address& address) {
    return unmapped(address).to_string();
}

std::string client_address(const http_request& request) {
    const std::optional<ip::address> peer = parsed(request.peer);
    const std::string forwarded = request.header("X-Forwarded-For");
    if (!peer || !peer->is_loopback() || forwarded.empty()) {
        return peer ? peer->to_string() : request.peer;
    }
    // A proxy appends the address it saw, so earlier entries may be whatever the client sent.
    const std::size_t comma = forwarded.rfind(',');
    const std::optional<ip::address> client =
        parsed(trimmed(forwarded.substr(comma == std::string::npos ? 0 : comma + 1)));
    // An entry that does not parse falls back to the proxy's own address.
    return client ? client->to_string() : peer->to_string();
}
