#pragma once

#include "serve/http_message.h"

#include <boost/asio/ip/address.hpp>

#include <string>

// An address as the server counts it: an IPv4 client of a dual-stack socket,
// written as IPv6 (::ffff:a.b.c.d), as the IPv4 address it is, so that one
// client has one spelling.
std::string address_text(const boost::asio::ip::address& address);

// The address a request came from, for the limits on sign-ins: the peer's,
// or, when the peer is a reverse proxy on this machine (a loopback address,
// IPv4, IPv6 or IPv4-mapped), the client the proxy names last in
// X-Forwarded-For. A client elsewhere cannot choose what it is counted as.
std::string client_address(const http_request& request);
