// The class list an LMS gives: what its users wrote of themselves made one
// plain line before it is printed (no control character reaches a
// terminal, and every letter stays), a list the LMS does not give told in
// plain words, and the lists of connected LMS courses alone fetched. Who an
// LMS user is, for the list and a launch alike, and each binding recorded.
#include "serve/lti/class_list.h"
#include "serve/lti/class_report.h"
#include "serve/lti/identity.h"
#include "serve/lti/platforms.h"
#include "serve/lti/store.h"
#include "served_batch.h"

#include <gtest/gtest.h>

namespace {

// Tables of input and expected outcome check printed names, failure messages and who a user is;
// the remaining tests work on an lti_store opened on the served batch's database. No LMS is
// contacted: a send lambda plays its part, answering the token URL with a token and other URLs
// with a prepared answer. The same lambda goes to platform_tokens and to the code that fetches the
// list, so it sees both kinds of request.
TEST(plain_line, keeps_every_letter_and_no_control_character) {
    const struct {
        // A std::string and not a char pointer, since one row has a NUL inside and needs its
        // length of 8 given. Where a digit follows a hex escape the literal is split in two, or
        // the digit would be read as part of the escape.
        std::string written;
        // A run of blanks and control characters becomes one space, and none stays at either end:
        // "Eve\r\nforged line" gives "Eve forged line", and "Eve\x7f" gives "Eve". The printable
        // rest of a terminal sequence stays as text, as in "Eve [31mRed".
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

// The LMS whose class lists the tests fetch.
const lti_platform platform{"https://lms.example.edu",
                            "client-1",
                            {"1"},
                            "https://lms.example.edu/auth",
                            "https://lms.example.edu/token",
                            "https://lms.example.edu/jwks",
                            false};

TEST(lms_learners, says_in_plain_words_why_the_lms_gave_no_class_list) {
    const std::string members = "https://lms.example.edu/course/2/memberships";
    const std::string plain = "content-type";
    const struct {
        // In order: status, headers, body, the error of a request that got no answer, and the
        // reason phrase. Status 0 goes with such an error.
        outbound_answer answer;
        // A plain-text body is quoted after the status, an HTML one is left out, and a 200 whose
        // body is not JSON is a failure as well.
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
    for (const auto& each : cases) {
        // The token request succeeds in each row, so the failure text can only come from the
        // answer to the list request.
        const auto send = [&](const outbound_request& request) {
            if (request.url == platform.token_url) {
                return outbound_answer{
                    200, {}, R"({"access_token": "t", "expires_in": 3600})", "", "OK"};
            }
            return each.answer;
        };
        // Made anew for each row, so that no row leans on a token got in an earlier one. The fixed
        // signature will do, as the lambda does not look at it.
        platform_tokens tokens([](const std::string&) { return "signed"; }, send);
        std::string failure;
        // An empty result does not tell why it is empty; the reason comes back through failure, so
        // both are checked.
        EXPECT_TRUE(lms_learners(platform, members, tokens, send, 1798761600, failure).empty());
        EXPECT_EQ(failure, each.failure);
    }
}

using lms_users_test = served_batch_test;

TEST_F(lms_users_test, fetches_the_class_lists_of_connected_courses_alone) {
    const std::string database = (batch_ / "course.sqlite").string();
    register_platform(database, platform);
    lti_store store(batch_ / "course.sqlite");
    for (const char* context : {"connected", "never-connected", "disconnected"}) {
        // Each context gets a list URL ending in its own name, so the URLs asked for tell which
        // courses were fetched.
        store.keep_context(
            {platform.issuer, platform.client_id, context, platform.issuer + "/nrps/" + context});
    }
    store.connect({platform.issuer, platform.client_id, "connected", "Security 101", "SEC101"});
    store.connect({platform.issuer, platform.client_id, "disconnected", "Old", "OLD"});
    // This course was connected once, unlike the never-connected one, so a past connection is
    // shown not to count either.
    store.disconnect({platform.issuer, platform.client_id, "disconnected", "Old", "OLD"});
    std::vector<std::string> asked;
    const auto send = [&](const outbound_request& request) {
        // Recorded before the answer is chosen, so token requests are in the list too, in the
        // order sent.
        asked.push_back(request.url);
        if (request.url == platform.token_url) {
            return outbound_answer{
                200, {}, R"({"access_token": "t", "expires_in": 3600})", "", "OK"};
        }
        // A list without members is still a valid answer, so the report must have no failure.
        return outbound_answer{200, {}, R"({"members": []})", "", "OK"};
    };
    platform_tokens tokens([](const std::string&) { return "signed"; }, send);
    const class_report report = report_on_classes(read_whole_batch(batch_), store,
                                                  store.platforms(), tokens, send, 1798761600);
    EXPECT_EQ(report.failure, "");
    // Compares order and number as well: one token request, then one list. A second token request
    // or a list of either other course would fail it.
    EXPECT_EQ(asked, (std::vector<std::string>{platform.token_url,
                                               "https://lms.example.edu/nrps/connected"}));
}

TEST_F(lms_users_test, are_known_by_a_binding_to_a_student_of_the_batch_then_by_their_claims) {
    const batch folder = read_whole_batch(batch_);
    const std::string& first = students_[0].id;
    const std::string& second = students_[1].id;
    const struct {
        const char* name;
        // First the student the user is bound to, nullopt when there is none, then what the LMS
        // claims of the user; the second field is the claim that known_by::sourcedid stands for.
        lms_user user;
        // A default identity is expected where neither the binding nor the claim names a student
        // of the batch.
        identity known;
    } cases[] = {
        {"bound", {first, "", ""}, {first, known_by::binding}},
        {"bound, claiming another", {first, second, ""}, {first, known_by::binding}},
        {"bound to a student gone from the batch", {"19990001", "", ""}, {}},
        {"bound to one gone, claiming one here",
         {"19990001", second, ""},
         {second, known_by::sourcedid}},
        {"unbound, claiming one here", {std::nullopt, second, ""}, {second, known_by::sourcedid}},
        {"unbound, claiming nobody", {std::nullopt, "19990001", ""}, {}},
    };
    for (const auto& each : cases) {
        const identity known = who_is(folder, each.user);
        EXPECT_EQ(known.student_id, each.known.student_id) << each.name;
        // The id alone would not show whether the binding or the claim led to it.
        EXPECT_EQ(known.by, each.known.by) << each.name;
    }
}

TEST_F(lms_users_test, record_a_claims_binding_confirmed_by_the_access_code) {
    lti_store store(batch_ / "course.sqlite");
    const std::string& student = students_[0].id;
    const std::string issuer = "https://lms.example.edu";
    // Of the five binds of this user to the same student, all succeed but only two are recorded:
    // the first by claim and the first by code. A repeat is accepted and adds nothing.
    ASSERT_TRUE(store.bind(issuer, "user-ann", student, binding_kind::by_claim));
    ASSERT_TRUE(store.bind(issuer, "user-ann", student, binding_kind::by_claim));
    ASSERT_TRUE(store.bind(issuer, "user-ann", student, binding_kind::by_code));
    ASSERT_TRUE(store.bind(issuer, "user-ann", student, binding_kind::by_code));
    // A claim no longer moves a binding the code made.
    ASSERT_TRUE(store.bind(issuer, "user-ann", student, binding_kind::by_claim));
    std::vector<binding_kind> made;
    for (const lti_binding_made& each : store.bindings_made(student)) {
        EXPECT_EQ(each.subject, "user-ann");
        made.push_back(each.how);
    }
    // Oldest first: the binding by code is added after the one by claim and does not replace it in
    // the record.
    EXPECT_EQ(made, (std::vector<binding_kind>{binding_kind::by_claim, binding_kind::by_code}));
    // Bound by the code now: another user's claim to the student binds nobody.
    EXPECT_FALSE(store.bind(issuer, "user-mallory", student, binding_kind::by_claim));
    // The refused claim has left the first user's binding as it was.
    EXPECT_EQ(store.bound_student(issuer, "user-ann"), student);
}

} // namespace
