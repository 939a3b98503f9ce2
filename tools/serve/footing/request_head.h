#pragma once

#include "serve/site/site.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>

#include <optional>

// A request's head as the site is handed it (see site.h), before its body is
// read: its method; its path percent-decoded and its query as sent; its
// headers in the order sent, their names in lower case, so that the site
// looks a header up by one spelling; and its client as client_address.h
// counts it, `peer` being the connection's. Its body is empty. Nothing when a
// percent escape of the path is none: such a request is refused with 400.
std::optional<http_request> request_head(const boost::beast::http::request_header<>& head,
                                         const boost::asio::ip::address& peer);
