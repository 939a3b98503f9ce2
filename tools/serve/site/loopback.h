#pragma once

#include <string_view>

// Whether `url`'s host is an address of this machine's loopback: an IPv4
// address in 127.0.0.0/8 or the IPv6 address ::1, written as an address.
// Never a name, not even localhost, which a resolver may answer with any
// address, nor another spelling of an address (0x7f000001, 127.1, an
// IPv4-mapped IPv6 address): only these reach nothing but this machine.
bool on_loopback(std::string_view url);
