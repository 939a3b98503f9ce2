/*
 * Walks the system's list of interface addresses and returns the usable ones as text, IPv6 in the
 * brackets that a URL needs. A failed query gives an empty list.
 */
#include "serve/own_addresses.h"

#if __has_include(<ifaddrs.h>)
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<std::string> own_addresses(bool with_ipv6) {
    std::vector<std::string> found;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return found;
    }
    for (const ifaddrs* each = interfaces; each != nullptr; each = each->ifa_next) {
        // An entry may have no address at all, so the null test must come before the family is
        // read.
        if (each->ifa_addr == nullptr || (each->ifa_flags & IFF_UP) == 0 ||
            (each->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (each->ifa_addr->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            found.emplace_back(text);
        } else if (with_ipv6 && each->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(each->ifa_addr);
            // A link-local address is of use only together with the name of an interface, so it is
            // left out.
            if (!IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) {
                inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
                found.push_back(std::string("[") + text + "]");
            }
        }
    }
    // getifaddrs allocated the list; `found` holds copies, so it can go.
    freeifaddrs(interfaces);
    return found;
}
#else
std::vector<std::string> own_addresses(bool) {
    return {};
}
#endif
