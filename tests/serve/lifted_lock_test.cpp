// A lock on an ID that guesses from many addresses put on it, lifted by the
// instructor for one student: that student signs in again from every
// browser, and a classmate locked the same way stays locked.
#include "served_batch.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using lifted_lock_test = served_batch_test;

httplib::Result post_sign_in(httplib::Client& client, const student_of_batch& student,
                             const std::string& code) {
    return client.Post("/sign-in",
                       httplib::Params{{"student_id", student.id}, {"access_code", code}});
}

TEST_F(lifted_lock_test, lets_in_the_student_whose_lock_is_lifted_and_no_one_else) {
    const course_limits small = small_sign_in_limits();
    const auto server = start_with(small);
    const auto client = server->client();
    // Wrong codes up to each guesser's limit from each of as many addresses,
    // 127.0.0.10 and up, as reach the ID's limit, for each of two students:
    // it holds each ID off from every browser.
    const std::size_t hosts = small.failures_per_id / small.failures_per_address_and_id;
    for (const student_of_batch* student : {&students_[0], &students_[1]}) {
        for (std::size_t host = 10; host < 10 + hosts; ++host) {
            const auto guesser = server->client_from("127.0.0." + std::to_string(host));
            for (std::size_t i = 0; i < small.failures_per_address_and_id; ++i) {
                ASSERT_EQ(post_sign_in(*guesser, *student, "wrong")->status, 200) << host;
            }
        }
        ASSERT_EQ(post_sign_in(*client, *student, student->code)->status, 429) << student->id;
    }

    const std::string cookie =
        set_cookie_of(client->Post("/instructor/sign-in", httplib::Params{{"token", token()}}));
    const std::string session = cookie.substr(0, cookie.find(';'));
    const std::string page = client->Get("/instructor", {{"Cookie", session}})->body;
    std::smatch form_token;
    ASSERT_TRUE(std::regex_search(page, form_token,
                                  std::regex("name=\"form_token\" value=\"([0-9a-f]+)\"")));
    const httplib::Result lifted =
        client->Post("/instructor/students/" + students_[0].id + "/lift-lock",
                     {{"Cookie", session}}, httplib::Params{{"form_token", form_token[1]}});
    ASSERT_EQ(lifted->status, 303);

    EXPECT_EQ(post_sign_in(*client, students_[0], students_[0].code)->status, 303)
        << "the student whose lock was lifted";
    EXPECT_EQ(
        post_sign_in(*server->client_from("127.0.0.40"), students_[0], students_[0].code)->status,
        303)
        << "from another browser too";
    EXPECT_EQ(post_sign_in(*client, students_[1], students_[1].code)->status, 429)
        << "a classmate's lock stands";
}

} // namespace
