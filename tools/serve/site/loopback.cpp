/*
 * Takes the host as absolute_url parsed it and tests it by its kind; text that does not parse
 * gives false.
 */
#include "serve/site/loopback.h"

#include "serve/site/absolute_url.h"

bool on_loopback(std::string_view url) {
    const auto parsed = absolute_url(url);
    if (!parsed) {
        return false;
    }
    switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
        return parsed->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
        return parsed->host_ipv6_address().is_loopback();
    default:
        return false;
    }
}
