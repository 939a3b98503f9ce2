#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>

// The footing's one rule for who a client is. A course never sees a socket:
// it is handed the client's address in this spelling, already decided.

// Whether `peer` is a reverse proxy on this machine, which speaks for the
// whole class: 127.0.0.1 or ::1 (IPv4-mapped or not). Other loopback
// addresses are clients like any other.
bool is_local_proxy(const boost::asio::ip::address& peer);

// An address as the server counts it. An IPv4 client is a.b.c.d, also when a
// dual-stack socket writes it as ::ffff:a.b.c.d; an IPv6 client is its /64
// ("2001:db8:1:2::/64"), for one host is handed a whole /64 and could
// otherwise count as 2^64 clients.
std::string counted_address(const boost::asio::ip::address& address);

// The client a request came from, counted as above: the peer, or, when the
// peer is a local proxy, the client it names last in X-Forwarded-For (the
// entries before it are what the client itself wrote). A client elsewhere
// cannot choose what it is counted as.
std::string client_of(const boost::asio::ip::address& peer, std::string_view forwarded_for);
