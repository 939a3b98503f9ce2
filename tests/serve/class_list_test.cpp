// The class list an LMS gives: what its users wrote of themselves made one
// plain line before it is printed (no control character reaches a
// terminal, and every letter stays), and a list the LMS does not give told
// in plain words.
#include "serve/lti/class_list.h"

#include <gtest/gtest.h>

namespace {

TEST(plain_line, keeps_every_letter_and_no_control_character) {
    const struct {
        std::string written;
        std::string printed;
    } cases[] = {
        {"Dana Doe", "Dana Doe"},
        {"  Dana \t Doe  ", "Dana Doe"},
        {"Ångström", "Ångström"},
        {"Dvořák ě", "Dvořák ě"}, // a C1 code's byte (9B) inside a letter stays
        {"Eve\x1b[31mRed", "Eve [31mRed"},
        {"Eve\x1b]0;title\x07", "Eve ]0;title"},
        {"Eve\r\nforged line", "Eve forged line"},
        {"Eve\x7f", "Eve"},
        {"Eve\xc2\x9b"
         "1m",
         "Eve 1m"}, // U+009B, a CSI
        {std::string("Eve\0Zero", 8), "Eve Zero"},
        {"\n\r\t ", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(plain_line(each.written), each.printed) << each.written;
    }
}

TEST(lms_learners, says_in_plain_words_why_the_lms_gave_no_class_list) {
    const std::string members = "https://lms.example.edu/course/2/memberships";
    const std::string plain = "content-type";
    const struct {
        outbound_answer answer;
        std::string failure;
    } cases[] = {
        {{403, {{plain, "text/plain"}}, "not your course", "", "Forbidden"},
         "the class list of " + members + ": the LMS answered 403 Forbidden: not your course"},
        {{404, {{plain, "text/html"}}, "<html><h1>Not Found</h1></html>", "", "Not Found"},
         "the class list of " + members + ": the LMS answered 404 Not Found"},
        {{0, {}, "", "connection refused by lms.example.edu", {}},
         "the class list of " + members + ": connection refused by lms.example.edu"},
        {{200, {{plain, "text/html"}}, "<html>Log in</html>", "", "OK"},
         "the class list of " + members + " is no JSON object of members"},
    };
    const lti_platform platform{"https://lms.example.edu",
                                "client-1",
                                {"1"},
                                "https://lms.example.edu/auth",
                                "https://lms.example.edu/token",
                                "https://lms.example.edu/jwks",
                                false};
    for (const auto& each : cases) {
        const auto send = [&](const outbound_request& request) {
            if (request.url == platform.token_url) {
                return outbound_answer{
                    200, {}, R"({"access_token": "t", "expires_in": 3600})", "", "OK"};
            }
            return each.answer;
        };
        platform_tokens tokens([](const std::string&) { return "signed"; }, send);
        std::string failure;
        EXPECT_TRUE(lms_learners(platform, members, tokens, send, 1798761600, failure).empty());
        EXPECT_EQ(failure, each.failure);
    }
}

} // namespace
