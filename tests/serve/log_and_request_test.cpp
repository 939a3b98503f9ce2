// The log and the request as the course reads it, in process: what a client
// sends reaches the log as one line of printable bytes, cut to its bound, and
// no more lines of one client than the bound in a minute; a form's and a
// header's values read as browsers send them; the loopback told by address.
#include "base/course_time.h"
#include "count_of.h"
#include "serve/site/log.h"
#include "serve/site/loopback.h"
#include "serve/site/site.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace {

// What standard error receives while it lives.
class kept_standard_error {
  public:
    // Takes over std::cerr's buffer for the object's lifetime: rdbuf(new) installs kept_'s buffer
    // and returns the one in place before, which before_ holds for the destructor.
    kept_standard_error() : before_(std::cerr.rdbuf(kept_.rdbuf())) {}
    ~kept_standard_error() {
        // Has to run before kept_ is destroyed, or std::cerr would go on writing to a buffer that
        // is gone. As a destructor it also runs when a failed ASSERT leaves a test early.
        std::cerr.rdbuf(before_);
    }
    std::string text() const {
        return kept_.str();
    }

  private:
    // Stays declared above before_: members are initialised in this order, and before_'s
    // initialiser already uses this stream's buffer.
    std::ostringstream kept_;
    std::streambuf* before_;
};

TEST(log_and_request, writes_a_line_as_one_line_of_printable_bytes) {
    const struct {
        std::string line;
        // A percent sign of the line itself stays as it is, and so do bytes above ASCII; control
        // bytes turn into % and two upper-case hex digits. The bound is exact: longest_log_line
        // bytes pass whole, and one more, even a mere newline, is replaced by "...".
        std::string logged;
    } cases[] = {
        {"plain words, 100% kept", "plain words, 100% kept\n"},
        {"two\nlines", "two%0Alines\n"},
        {std::string("a NUL\0here", 10), "a NUL%00here\n"},
        {"a\ttab", "a%09tab\n"},
        {"\x01\x1f", "%01%1F\n"},
        {"UTF-8 stays: \xC3\xA9", "UTF-8 stays: \xC3\xA9\n"},
        {std::string(longest_log_line, 'x'), std::string(longest_log_line, 'x') + "\n"},
        {std::string(longest_log_line + 1, 'x'), std::string(longest_log_line, 'x') + "...\n"},
        {std::string(longest_log_line, 'x') + "\n", std::string(longest_log_line, 'x') + "...\n"},
    };
    for (const auto& each : cases) {
        // Made anew in each turn, so that the text compared holds this case's line alone.
        const kept_standard_error kept;
        log_line(each.line);
        EXPECT_EQ(kept.text(), each.logged) << each.line;
    }
}

// Stricter than a log line: the value's own percent sign becomes %25, so a client that sends the
// text "%0A" shows as "%250A" and can't be mistaken for an escaped newline. Bytes above ASCII are
// escaped too, as \xC3\xA9 to "%C3%A9".
TEST(log_and_request, writes_a_clients_value_printable_and_cut) {
    const struct {
        std::string value;
        std::size_t longest;
        std::string shown;
    } cases[] = {
        {"https://lms.example.edu/a b", 200, "https://lms.example.edu/a b"},
        {"%0A sent as such", 200, "%250A sent as such"},
        {"100%", 200, "100%25"},
        {"line\nbreak", 200, "line%0Abreak"},
        {"\xC3\xA9", 200, "%C3%A9"},
        {"\x7f", 200, "%7F"},
        {"abcdef", 3, "abc..."},
        {"abc", 3, "abc"},
        {std::string(201, 'v'), 200, std::string(200, 'v') + "..."},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(printable_value(each.value, each.longest), each.shown) << each.value;
    }
    // Without a second argument the bound is 200, so 201 bytes come out as 200 and "...".
    EXPECT_EQ(printable_value(std::string(201, 'v')), std::string(200, 'v') + "...");
}

TEST(log_and_request, logs_a_request_by_its_method_and_path_with_its_spaces_escaped) {
    const kept_standard_error kept;
    log_request("10.1.1.1", "GET", "/a b%0A", 404, std::chrono::milliseconds(3));
    const std::string text = kept.text();
    // Only the end of the line is compared, from the space before the method on. The path's space
    // has to be escaped, since spaces part the fields of the line.
    EXPECT_NE(text.find(" GET /a%20b%250A 404 3.0ms\n"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "\n"), 1U) << text;
}

// Within one minute of the clock, `bound` lines of one client and then one
// line of how many were left out; across a minute's turn (which the test
// sees on the clock), at most twice the bound, and still every request
// either logged or counted.
void expect_bounded(const std::function<void(const std::string&)>& send, const std::string& shown,
                    const std::string& client) {
    const kept_standard_error kept;
    // The number of the clock's minute, by whole division; read again after the sending to tell
    // whether the minute turned meanwhile.
    const long long minute = seconds_now() / 60;
    // Three times the bound, so that even a run over two minutes, which may log twice the bound,
    // has requests to leave out.
    const std::size_t sent = 3 * requests_logged_per_minute;
    for (std::size_t i = 0; i < sent; ++i) {
        send(client);
    }
    const bool one_minute = seconds_now() / 60 == minute;
    // Called before the text is read, since the count of lines left out is looked for in it.
    log_left_out();
    const std::string text = kept.text();
    const std::size_t logged = count_of(text, shown);
    if (one_minute) {
        EXPECT_EQ(logged, requests_logged_per_minute) << text;
        // With a bound of n, 3n requests are sent, n are logged and this line has to name the
        // other 2n.
        EXPECT_NE(text.find(" " + std::to_string(sent - requests_logged_per_minute) +
                            " more requests from " + client + " left out of the log\n"),
                  std::string::npos)
            << text;
    } else {
        EXPECT_LE(logged, 2 * requests_logged_per_minute) << text;
    }
}

TEST(log_and_request, logs_a_clients_requests_up_to_the_bound_in_a_minute) {
    // Each caller of expect_bounded takes a client address of its own: the bound is counted by
    // client, and a shared address could start with part of it used up.
    expect_bounded(
        [](const std::string& client) {
            log_request(client, "GET", "/health", 200, std::chrono::milliseconds(1));
        },
        " GET /health 200 ", "10.2.2.2");
}

TEST(log_and_request, counts_lines_about_a_clients_requests_against_the_same_bound) {
    expect_bounded([](const std::string& client) { log_about(client, "a launch was refused"); },
                   "a launch was refused\n", "10.3.3.3");
}

TEST(log_and_request, reads_a_forms_first_value_as_a_browser_sends_it) {
    const struct {
        const char* body;
        const char* student_id;
    } cases[] = {
        {"student_id=0012345&access_code=x", "0012345"},
        {"access_code=x&student_id=first&student_id=second", "first"},
        {"student_id=Ann+Lee", "Ann Lee"},
        {"student_id=a%2Bb%26c%3Dd", "a+b&c=d"},
        {"student_idx=1&xstudent_id=2", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        http_request request;
        // Values are decoded after the fields are split, so "a%2Bb%26c%3Dd" gives "a+b&c=d" and is
        // not cut at its &. A name has to match whole, and a field that is not there reads as
        // empty.
        request.body = each.body;
        EXPECT_EQ(request.form("student_id"), each.student_id) << each.body;
        // The same text as a query has to read just as it did as a body.
        request.query = each.body;
        EXPECT_EQ(request.query_field("student_id"), each.student_id) << each.body;
    }
}

TEST(log_and_request, finds_a_header_by_its_name_in_any_case) {
    http_request request;
    request.headers = {{"origin", "https://course.example.edu"},
                       {"sec-fetch-site", "same-origin"},
                       {"origin", "https://second.example"}};
    // Two origin headers are kept, and the first one answers whatever the case of the name asked
    // for.
    for (const char* name : {"origin", "Origin", "ORIGIN"}) {
        EXPECT_EQ(request.header(name), "https://course.example.edu") << name;
    }
    EXPECT_EQ(request.header("Sec-Fetch-Site"), "same-origin");
    // Neither the beginning of a kept name nor a longer one matches; both read as empty.
    EXPECT_EQ(request.header("Orig"), "");
    EXPECT_EQ(request.header("Origins"), "");
}

TEST(log_and_request, takes_only_a_loopback_address_written_as_such_for_the_loopback) {
    const struct {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:8080/", true},
        {"http://127.5.6.7/lti", true},
        {"http://[::1]:8443/", true},
        {"http://10.0.0.1/", false},
        {"http://192.168.1.1:8080/", false},
        {"http://[2001:db8::1]/", false},
        {"http://localhost:8080/", false},
        {"http://lms.example.edu/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1.evil.example:8080/", false},
        {"not a url", false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(on_loopback(each.url), each.loopback) << each.url;
    }
}

} // namespace
