// Who a request comes from, as the footing decides it for every limit: one
// table of peers and X-Forwarded-For headers.
#include "serve/footing/client_address.h"

#include <gtest/gtest.h>

namespace {

TEST(client_address, is_the_peer_or_the_client_the_local_proxy_names_last) {
    const struct {
        const char* name;
        const char* peer;
        const char* forwarded_for;
        const char* client;
    } cases[] = {
        {"a client", "203.0.113.9", "", "203.0.113.9"},
        {"a client that names another", "203.0.113.9", "198.51.100.7", "203.0.113.9"},
        {"another loopback address is a client too", "127.0.0.2", "198.51.100.7", "127.0.0.2"},
        {"the local proxy", "127.0.0.1", "198.51.100.7", "198.51.100.7"},
        {"the local proxy, behind what the client wrote", "127.0.0.1", "192.0.2.1, 198.51.100.7",
         "198.51.100.7"},
        {"the local proxy, behind two the client wrote", "127.0.0.1",
         "192.0.2.1, 192.0.2.2, 198.51.100.7", "198.51.100.7"},
        {"the local proxy, blanks around", "127.0.0.1", "192.0.2.1 ,  198.51.100.7 ",
         "198.51.100.7"},
        {"the local proxy over IPv6", "::1", "198.51.100.7", "198.51.100.7"},
        {"the local proxy as IPv4-mapped IPv6", "::ffff:127.0.0.1", "198.51.100.7", "198.51.100.7"},
        {"the local proxy naming no address", "127.0.0.1", "unknown", "127.0.0.1"},
        {"the local proxy naming nobody", "127.0.0.1", "", "127.0.0.1"},
        {"an IPv4 client as IPv4-mapped IPv6", "::ffff:203.0.113.9", "", "203.0.113.9"},
        {"an IPv6 client, by its /64", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "", "2001:db8:1:2::/64"},
        {"another of that /64", "2001:db8:1:2::1", "", "2001:db8:1:2::/64"},
        {"an IPv6 client the proxy names", "127.0.0.1", "2001:db8:1:3::7", "2001:db8:1:3::/64"},
    };
    for (const auto& each : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace has to name the row that
        // failed.
        SCOPED_TRACE(each.name);
        // make_address throws on text that is no address, so a mistyped peer fails the test; the
        // header goes in unparsed.
        EXPECT_EQ(client_of(boost::asio::ip::make_address(each.peer), each.forwarded_for),
                  each.client);
    }
}

} // namespace
