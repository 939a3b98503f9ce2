#pragma once

#include "serve/http_message.h"

#include <string>

// The address a request came from, for the limits on sign-ins: the peer's,
// or, when the peer is a reverse proxy on this machine (a loopback address,
// IPv4, IPv6 or IPv4-mapped), the client the proxy names last in
// X-Forwarded-For. A client elsewhere cannot choose what it is counted as.
std::string client_address(const http_request& request);
