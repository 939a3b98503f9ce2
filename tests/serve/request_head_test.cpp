// A request's head as the footing hands it to the site: tables of heads as
// sent, each with what the site is given, or nothing (refused with 400).
#include "serve/footing/request_head.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace http = boost::beast::http;

// The head of `request_line` and `header_lines` as the footing parses them,
// from `peer`.
std::optional<http_request> head_of(const std::string& request_line,
                                    const std::string& header_lines,
                                    const char* peer = "203.0.113.9") {
    // A parser of an empty body is enough here, because request_head reads the head alone and no
    // row sends a body.
    http::request_parser<http::empty_body> parser;
    // The caller leaves out the version and ends each header line with its own \r\n; the last \r\n
    // added here is the blank line that ends the head. "GET /" with "Host: a\r\n" becomes "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\n".
    const std::string sent = request_line + " HTTP/1.1\r\n" + header_lines + "\r\n";
    boost::system::error_code failure;
    parser.put(boost::asio::buffer(sent), failure);
    // EXPECT and not ASSERT, since a fatal assertion can stand only in a function that returns
    // void. A head that Beast itself rejects therefore fails the test here, apart from the
    // refusals of request_head, which are returned as an empty optional.
    EXPECT_FALSE(failure) << failure.message();
    EXPECT_TRUE(parser.is_header_done());
    // make_address throws on text that is no address, so `peer` has to be a bare IPv4 or IPv6
    // address, without a port.
    return request_head(parser.get(), boost::asio::ip::make_address(peer));
}

// Its headers as lines, "name: value\n" each.
std::string lines_of(const http_request& request) {
    std::string lines;
    for (const auto& [name, value] : request.headers) {
        // An empty value still leaves the space after the colon, so "X-Empty:" comes out as
        // "x-empty: \n".
        lines += name + ": " + value + "\n";
    }
    return lines;
}

// The path ends at the first ? as sent, and is decoded only after that cut: in "/a%2Fb%3Fc" the
// %3F begins no query, so the path is "/a/b?c" and the query is empty. The query keeps its
// escapes, so "bad=%zz" passes there while "/student%zz" is refused. In "/student%?a=b" the cut
// leaves "/student%", an escape without its digits.
TEST(request_head, is_its_method_its_path_decoded_and_its_query_as_sent) {
    const struct {
        const char* name;
        const char* request_line;
        bool refused;
        const char* method;
        const char* path;
        const char* query;
    } cases[] = {
        {"a GET", "GET /student", false, "GET", "/student", ""},
        {"the method as sent", "POST /student/answers", false, "POST", "/student/answers", ""},
        {"the path decoded", "GET /lab%201/caf%C3%A9", false, "GET", "/lab 1/caf\xC3\xA9", ""},
        {"an escaped slash and ? stay in the path", "GET /a%2Fb%3Fc", false, "GET", "/a/b?c", ""},
        {"a plus in the path is a plus", "GET /a+b", false, "GET", "/a+b", ""},
        {"the query as sent, escapes and all", "GET /sign-in?next=%2Fstudent&a=b+c&bad=%zz", false,
         "GET", "/sign-in", "next=%2Fstudent&a=b+c&bad=%zz"},
        {"a query after a second ?", "GET /a?b?c", false, "GET", "/a", "b?c"},
        {"an empty query", "GET /student?", false, "GET", "/student", ""},
        {"a bad escape refused", "GET /student%zz", true, "", "", ""},
        {"an escape cut short refused", "GET /student%2", true, "", "", ""},
        {"an escape cut short by the query refused", "GET /student%?a=b", true, "", "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::optional<http_request> request = head_of(each.request_line, "Host: a\r\n");
        // Nothing is left to compare in a refused row, so its method, path and query stay empty in
        // the table and are not looked at.
        if (each.refused) {
            EXPECT_FALSE(request.has_value());
            continue;
        }
        // Fatal, because the lines below dereference the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->method, each.method);
        EXPECT_EQ(request->path, each.path);
        EXPECT_EQ(request->query, each.query);
        EXPECT_EQ(request->body, "");
    }
}

// Lines of one name are brought together at the place of the first: Cookie, Accept, cookie comes
// out as both cookies, b=2 before a=1, and then accept. The names match without regard to case,
// and the order within a name is the order sent.
TEST(request_head, keeps_each_header_under_its_name_in_lower_case) {
    const struct {
        const char* name;
        const char* sent;
        const char* headers;
    } cases[] = {
        {"names in lower case, values as sent", "X-CUSTOM-Header: Mixed Case\r\nHost: a\r\n",
         "x-custom-header: Mixed Case\nhost: a\n"},
        {"the lines of one name in the order sent, together",
         "Cookie: b=2\r\nAccept: text/html\r\ncookie: a=1\r\n",
         "cookie: b=2\ncookie: a=1\naccept: text/html\n"},
        {"an empty value kept", "Host: a\r\nX-Empty:\r\n", "host: a\nx-empty: \n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::optional<http_request> request = head_of("GET /", each.sent);
        ASSERT_TRUE(request.has_value());
        // One string holds all the headers, so a change of their order or grouping fails as surely
        // as a changed value or a header too many.
        EXPECT_EQ(lines_of(*request), each.headers);
    }
}

// The rule of client_address.h: the peer, or the local proxy's last entry.
TEST(request_head, names_its_client_as_the_footing_counts_it) {
    const struct {
        const char* name;
        const char* peer;
        const char* sent;
        const char* client;
    } cases[] = {
        {"a client", "203.0.113.9", "", "203.0.113.9"},
        {"a client that names another", "203.0.113.9", "X-Forwarded-For: 198.51.100.7\r\n",
         "203.0.113.9"},
        {"the local proxy: the last entry", "127.0.0.1",
         "X-Forwarded-For: 192.0.2.1, 198.51.100.7\r\n", "198.51.100.7"},
        {"the local proxy: the last line's last entry, in any case", "::1",
         "X-Forwarded-For: 192.0.2.1\r\nx-forwarded-for: 192.0.2.2, 198.51.100.7\r\n",
         "198.51.100.7"},
        {"the local proxy naming an IPv6 client: its /64", "127.0.0.1",
         "X-Forwarded-For: 2001:db8:1:2:3:4:5:6\r\n", "2001:db8:1:2::/64"},
        {"the local proxy naming no address: itself", "127.0.0.1", "X-Forwarded-For: unknown\r\n",
         "127.0.0.1"},
        {"an IPv6 peer: its /64", "2001:db8:1:2:3:4:5:6", "", "2001:db8:1:2::/64"},
        {"an IPv4-mapped peer: its IPv4 address", "::ffff:203.0.113.9", "", "203.0.113.9"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // `sent` may be empty, and the head then has its Host line alone.
        const std::optional<http_request> request =
            head_of("GET /", std::string("Host: a\r\n") + each.sent, each.peer);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->client, each.client);
    }
}

} // namespace
