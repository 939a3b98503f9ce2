// The course server against a student who turns on their classmates or the
// class, from other addresses than the honest student's (127.0.0.2 and up;
// the student is at 127.0.0.1): nobody is locked out of their own account,
// no form is sent from another site, no quota or limit is passed by sending
// together, and the log stays bounded.
#include "served_batch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

using classmates_turned_attackers = served_batch_test;

httplib::Result post_sign_in(httplib::Client& client, const student_of_batch& student,
                             const std::string& code, const httplib::Headers& headers = {}) {
    return client.Post("/sign-in", headers,
                       httplib::Params{{"student_id", student.id}, {"access_code", code}});
}

// The cookie `name` that `result` sets, as a Cookie header's part, or empty.
std::string cookie_set(const httplib::Result& result, const std::string& name) {
    if (!result) {
        return "";
    }
    for (const auto& [header, value] : result->headers) {
        if (header == "Set-Cookie" && value.rfind(name + "=", 0) == 0) {
            return value.substr(0, value.find(';'));
        }
    }
    return "";
}

// 20 wrong codes for `student` from each of `hosts` addresses, 127.0.0.10
// and up: 500 in all from 25, which holds the ID off for every browser it
// has not signed in from.
void guess_from_many_addresses(const course_server& server, const student_of_batch& student,
                               int hosts) {
    for (int host = 10; host < 10 + hosts; ++host) {
        const auto guesser = server.client_from("127.0.0." + std::to_string(host));
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(post_sign_in(*guesser, student, "wrong")->status, 200) << host << ' ' << i;
        }
    }
}

TEST_F(classmates_turned_attackers,
       lets_a_student_in_from_a_browser_they_signed_in_from_whoever_guesses) {
    const auto server = start();
    const auto client = server->client();
    const student_of_batch& first = students_[0];
    const std::string device =
        cookie_set(post_sign_in(*client, first, first.code), "login_gate_device");
    ASSERT_NE(device, "");
    guess_from_many_addresses(*server, first, 25);

    EXPECT_EQ(post_sign_in(*client, first, first.code)->status, 429)
        << "a browser new to this student is held off with everyone else";
    EXPECT_EQ(post_sign_in(*client, first, first.code, {{"Cookie", device}})->status, 303)
        << "the student's own browser";
    const std::string someone_elses =
        cookie_set(post_sign_in(*client, students_[1], students_[1].code), "login_gate_device");
    EXPECT_EQ(post_sign_in(*client, first, first.code, {{"Cookie", someone_elses}})->status, 429)
        << "a device cookie speaks for its own student only";
    const std::string forged =
        device.substr(0, device.size() - 1) + (device.back() == '0' ? "1" : "0");
    EXPECT_EQ(post_sign_in(*client, first, first.code, {{"Cookie", forged}})->status, 429);
    const auto record_of = [&](const student_of_batch& student) {
        return client
            ->Get("/instructor/students/" + student.id, {{"Authorization", "Bearer " + token()}})
            ->body;
    };
    // Its minutes left depend on how long the guessing took.
    static const std::regex locked("Signing in is locked for this ID, from every browser it has "
                                   "not signed in from, for \\d+ more minutes");
    EXPECT_TRUE(std::regex_search(record_of(first), locked)) << "the instructor sees the lock";
    EXPECT_EQ(record_of(students_[1]).find("Signing in is locked"), std::string::npos);
}

// An ID in the batch or not: the same answers, so that guessing tells
// nobody who is enrolled.
TEST_F(classmates_turned_attackers, answers_an_unknown_id_as_a_known_one) {
    const auto server = start();
    const student_of_batch unknown{"20279999", "", "", ""};
    for (const student_of_batch& student : {students_[0], unknown}) {
        SCOPED_TRACE(student.id);
        const auto guesser = server->client_from("127.0.0.2");
        std::vector<int> statuses;
        for (int i = 0; i < 21; ++i) {
            statuses.push_back(post_sign_in(*guesser, student, "wrong")->status);
        }
        std::vector<int> expected(20, 200);
        expected.push_back(429);
        EXPECT_EQ(statuses, expected);
    }
}

TEST_F(classmates_turned_attackers, refuses_a_form_sent_from_another_site) {
    const std::string public_url = "https://course.example.edu/login-gate/";
    const auto server = start({"--public-url", public_url});
    const std::string here = server->address();
    const struct {
        const char* name;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"another site, by the browser's word", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"another site, by its origin", {{"Origin", "https://evil.example"}}, 403},
        {"a page with no origin (a sandbox)", {{"Origin", "null"}}, 403},
        {"this server on another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"this server", {{"Origin", here}, {"Sec-Fetch-Site", "same-origin"}}, 303},
        {"the address students open, behind a proxy",
         {{"Origin", "https://course.example.edu"}},
         303},
        {"no origin at all (a client not a browser)", {}, 303},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const httplib::Result answered =
            post_sign_in(*server->client(), students_[0], students_[0].code, each.headers);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, each.status);
        // Named for the path the site lives under.
        EXPECT_EQ(cookie_set(answered, "login_gate_session_login-gate") == "", each.status == 403)
            << "nobody signed in from elsewhere";
    }
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const httplib::Result forged = client->Post(
        "/student/answers", {{"Cookie", first.cookie}, {"Origin", "https://evil.example"}},
        httplib::Params{{"form_token", first.form_token}, {"answer", students_[0].password}});
    EXPECT_EQ(forged->status, 403);
    EXPECT_NE(forged->body.find("nothing was done"), std::string::npos) << forged->body;
}

// Hand-ins sent all at once cannot pass the quota before it counts them.
TEST_F(classmates_turned_attackers, takes_no_more_hand_ins_sent_together_than_the_quota) {
    const auto server = start();
    const signed_in first = sign_in(*server->client(), students_[0].id, students_[0].code);
    std::vector<int> statuses(60);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        senders.emplace_back([&, i] {
            statuses[i] = hand_in(*server->client(), first, "try-" + std::to_string(i));
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 303), 20);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 40);
}

TEST_F(classmates_turned_attackers,
       holds_off_a_guesser_of_the_token_on_the_form_and_as_bearer_alike) {
    const auto server = start();
    const auto guesser = server->client_from("127.0.0.2");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(
            guesser->Get("/instructor/grades.csv", {{"Authorization", "Bearer wrong"}})->status,
            401);
        EXPECT_EQ(guesser->Post("/instructor/sign-in", httplib::Params{{"token", "wrong"}})->status,
                  200);
    }
    EXPECT_EQ(
        guesser->Get("/instructor/grades.csv", {{"Authorization", "Bearer " + token()}})->status,
        429);
    EXPECT_EQ(guesser->Post("/instructor/sign-in", httplib::Params{{"token", token()}})->status,
              429);
    EXPECT_EQ(server->client()
                  ->Get("/instructor/grades.csv", {{"Authorization", "Bearer " + token()}})
                  ->status,
              200)
        << "the instructor, at their own address";
}

// X-Forwarded-For counts only from a proxy on this machine (127.0.0.1):
// from another address it is what the client wrote, and changes nothing.
TEST_F(classmates_turned_attackers, believes_x_forwarded_for_from_the_local_proxy_alone) {
    const auto server = start();
    const auto guesser = server->client_from("127.0.0.2");
    for (int i = 0; i < 20; ++i) {
        const httplib::Result wrong =
            post_sign_in(*guesser, students_[0], "wrong",
                         {{"X-Forwarded-For", "198.51.100." + std::to_string(i)}});
        ASSERT_EQ(wrong->status, 200) << i;
    }
    EXPECT_EQ(post_sign_in(*guesser, students_[0], students_[0].code,
                           {{"X-Forwarded-For", "198.51.100.99"}})
                  ->status,
              429);
}

// One client's flood writes a bounded log: its lines past the bound are
// counted, and the count is logged, at the latest at the stop.
TEST_F(classmates_turned_attackers, logs_a_flood_in_a_bounded_number_of_lines) {
    const auto server = start();
    const auto flooder = server->client_from("127.0.0.2");
    constexpr int sent = 200;
    const long long first_minute = std::time(nullptr) / 60;
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(flooder->Get("/flood")->status, 404);
    }
    const long long minutes = std::time(nullptr) / 60 - first_minute + 1;
    ASSERT_EQ(server->client()->Get("/health")->status, 200);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    const std::string log = read_file(log_);
    long long logged = 0;
    for (std::size_t at = log.find(" GET /flood 404 "); at != std::string::npos;
         at = log.find(" GET /flood 404 ", at + 1)) {
        ++logged;
    }
    EXPECT_LE(logged, 30 * minutes) << "30 lines a minute";
    long long left_out = 0;
    static const std::regex count_line(" (\\d+) more requests from 127\\.0\\.0\\.2 left out of "
                                       "the log\n");
    for (std::sregex_iterator each(log.begin(), log.end(), count_line), end; each != end; ++each) {
        left_out += std::stoll((*each)[1].str());
    }
    EXPECT_EQ(logged + left_out, sent) << log;
    EXPECT_NE(log.find(" GET /health 200 "), std::string::npos) << "another client's line";
}

} // namespace
