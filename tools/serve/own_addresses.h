#pragma once

#include <string>
#include <vector>

// The addresses other machines reach this one at, one per network interface
// that is up (neither loopback nor IPv6 link-local), for a server that
// listens on all of them; IPv6 ones too when `with_ipv6`. None where the
// platform cannot tell.
std::vector<std::string> own_addresses(bool with_ipv6);
