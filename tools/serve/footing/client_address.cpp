/*
 * Reduces a peer's address, or the one a local proxy forwards, to the single spelling a client is
 * counted by; both the proxy test and the counting unmap IPv4 first, so the two forms of one
 * address agree.
 */
#include "serve/footing/client_address.h"

#include "files/text.h"

#include <optional>

namespace ip = boost::asio::ip;

namespace {

ip::address unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

} // namespace

bool is_local_proxy(const ip::address& peer) {
    const ip::address address = unmapped(peer);
    return address == ip::address(ip::address_v4::loopback()) ||
           address == ip::address(ip::address_v6::loopback());
}

std::string counted_address(const ip::address& address) {
    const ip::address client = unmapped(address);
    if (client.is_v4()) {
        return client.to_string();
    }
    ip::address_v6::bytes_type bytes = client.to_v6().to_bytes();
    // Bytes 8 to 15 are the host's half: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + "/64";
}

std::string client_of(const ip::address& peer, std::string_view forwarded_for) {
    if (!is_local_proxy(peer) || forwarded_for.empty()) {
        return counted_address(peer);
    }
    // From "a, b" this takes b, trimmed; without a comma, the whole value.
    const std::size_t comma = forwarded_for.rfind(',');
    const std::string last =
        trimmed(std::string(forwarded_for.substr(comma == std::string_view::npos ? 0 : comma + 1)));
    boost::system::error_code failure;
    const ip::address client = ip::make_address(last, failure);
    // An entry that is no address counts as the proxy itself.
    return failure ? counted_address(peer) : counted_address(client);
}
