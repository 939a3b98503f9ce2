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

const course_limits small = small_sign_in_limits();
const int per_guesser = static_cast<int>(small.failures_per_address_and_id);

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

// Wrong codes for `student` up to each guesser's limit from each of as many
// addresses, 127.0.0.10 and up, as reach the ID's limit, which holds the ID
// off for every browser it has not signed in from.
void guess_from_many_addresses(const footing_in_process& server, const student_of_batch& student) {
    const int hosts = static_cast<int>(small.failures_per_id) / per_guesser;
    for (int host = 10; host < 10 + hosts; ++host) {
        const auto guesser = server.client_from("127.0.0." + std::to_string(host));
        for (int i = 0; i < per_guesser; ++i) {
            ASSERT_EQ(post_sign_in(*guesser, student, "wrong")->status, 200) << host << ' ' << i;
        }
    }
}

TEST_F(classmates_turned_attackers,
       lets_a_student_in_from_a_browser_they_signed_in_from_whoever_guesses) {
    const auto server = start_with(small);
    const auto client = server->client();
    const student_of_batch& first = students_[0];
    const std::string device =
        cookie_set(post_sign_in(*client, first, first.code), "login_gate_device");
    ASSERT_NE(device, "");
    guess_from_many_addresses(*server, first);

    EXPECT_EQ(post_sign_in(*client, first, first.code)->status, 429)
        << "a browser new to this student is held off with everyone else";
    EXPECT_EQ(post_sign_in(*client, first, first.code, {{"Cookie", device}})->status, 303)
        << "the student's own browser";
    const std::string someone_elses =
        cookie_set(post_sign_in(*client, students_[1], students_[1].code), "login_gate_device");
    EXPECT_EQ(post_sign_in(*client, first, first.code, {{"Cookie", someone_elses}})->status, 429)
        << "a device cookie speaks for its own student only";
    // NAME=NONCE.SIGNATURE, the signature 64 hexadecimal digits.
    const std::size_t signature = device.rfind('.') + 1;
    const struct {
        const char* name;
        std::string cookie;
    } forgeries[] = {
        {"its last character flipped",
         device.substr(0, device.size() - 1) + (device.back() == '0' ? "1" : "0")},
        {"its signature cut to half", device.substr(0, signature + 32)},
        {"its signature cut to one digit", device.substr(0, signature + 1)},
        {"its signature cut off", device.substr(0, signature)},
        {"its nonce alone", device.substr(0, signature - 1)},
    };
    for (const auto& forged : forgeries) {
        EXPECT_EQ(post_sign_in(*client, first, first.code, {{"Cookie", forged.cookie}})->status,
                  429)
            << forged.name;
    }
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
    const auto server = start_with(small);
    const student_of_batch unknown{"20279999", "", "", ""};
    for (const student_of_batch& student : {students_[0], unknown}) {
        SCOPED_TRACE(student.id);
        const auto guesser = server->client_from("127.0.0.2");
        std::vector<int> statuses;
        for (int i = 0; i <= per_guesser; ++i) {
            statuses.push_back(post_sign_in(*guesser, student, "wrong")->status);
        }
        std::vector<int> expected(small.failures_per_address_and_id, 200);
        expected.push_back(429);
        EXPECT_EQ(statuses, expected);
    }
}

TEST_F(classmates_turned_attackers, refuses_a_form_sent_from_another_site) {
    const std::string public_url = "https://course.example.edu/login-gate/";
    // The same forms to a server that knows no address students open, where
    // only its own origin is taken, and then to one that knows it (which
    // keeps it for the runs after).
    for (const bool public_known : {false, true}) {
        SCOPED_TRACE(public_known ? "with --public-url" : "without --public-url");
        const auto server = public_known ? start({"--public-url", public_url}) : start();
        const std::string here = server->address();
        const std::string host = here.substr(here.find("://") + 3);
        const struct {
            const char* name;
            httplib::Headers headers;
            int status;
            int status_without_public_url;
        } cases[] = {
            {"another site, by the browser's word", {{"Sec-Fetch-Site", "cross-site"}}, 403, 403},
            {"another site, by its origin", {{"Origin", "https://evil.example"}}, 403, 403},
            {"a page with no origin (a sandbox)", {{"Origin", "null"}}, 403, 403},
            {"this server on another port", {{"Origin", "http://127.0.0.1:1"}}, 403, 403},
            {"this server's host inside another's", {{"Origin", "http://evil." + host}}, 403, 403},
            {"this server's host before another's",
             {{"Origin", "http://" + host + ".evil.example"}},
             403,
             403},
            {"this server", {{"Origin", here}, {"Sec-Fetch-Site", "same-origin"}}, 303, 303},
            {"the address students open, behind a proxy",
             {{"Origin", "https://course.example.edu"}},
             303,
             403},
            {"the address students open as the start of another",
             {{"Origin", "https://course.example.edu.evil.example"}},
             403,
             403},
            {"no origin at all (a client not a browser)", {}, 303, 303},
        };
        const std::string session_cookie =
            public_known ? "login_gate_session_login-gate" : "login_gate_session";
        for (const auto& each : cases) {
            SCOPED_TRACE(each.name);
            const int status = public_known ? each.status : each.status_without_public_url;
            const httplib::Result answered =
                post_sign_in(*server->client(), students_[0], students_[0].code, each.headers);
            ASSERT_TRUE(answered);
            EXPECT_EQ(answered->status, status);
            // Named for the path the site lives under.
            EXPECT_EQ(cookie_set(answered, session_cookie) == "", status == 403)
                << "nobody signed in from elsewhere";
        }
    }
    const auto server = start();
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
    course_limits limits;
    limits.hand_ins_per_window = 5;
    const auto server = start_with(limits);
    const signed_in first = sign_in(*server->client(), students_[0].id, students_[0].code);
    const auto quota = static_cast<std::ptrdiff_t>(limits.hand_ins_per_window);
    std::vector<int> statuses(static_cast<std::size_t>(3 * quota));
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        senders.emplace_back([&, i] {
            statuses[i] = hand_in(*server->client(), first, "try-" + std::to_string(i));
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 303), quota);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 2 * quota);
}

// What a neighbour does at the instructor's address (a campus NAT, a lab's
// network), each row from an address of its own, the neighbour and the
// instructor both there: the right token is taken after it all, on the form
// and as bearer; a wrong one is held off by the wrong tokens sent from there
// (on the form and as bearer, one count) and by the address's lock alone,
// never by a student's sign-in, whatever its ID.
TEST_F(classmates_turned_attackers, lets_the_instructor_in_whatever_a_neighbour_did) {
    const auto server = start_with(small);
    const int tokens = static_cast<int>(small.token_failures_per_address);
    const int address_limit = static_cast<int>(small.failures_per_address);
    const auto grades = [&](httplib::Client& client, const std::string& token) {
        return client.Get("/instructor/grades.csv", {{"Authorization", "Bearer " + token}})->status;
    };
    const auto form = [&](httplib::Client& client, const std::string& token) {
        return client.Post("/instructor/sign-in", httplib::Params{{"token", token}})->status;
    };
    const struct {
        const char* neighbour;
        int failed_sign_ins; // a student's: a guesser's limit for each of its IDs, unless as
                             // `instructor`
        bool as_instructor;
        int wrong_bearers;
        int wrong_forms;
        // Then from there: a wrong token as bearer, one on the form, and a
        // student's right code.
        int wrong_bearer_then;
        int wrong_form_then;
        int student_then;
    } cases[] = {
        {"a guesser's limit of sign-ins as the student ID instructor", per_guesser, true, 0, 0, 401,
         200, 303},
        {"the limit of wrong tokens as bearer", 0, false, tokens, 0, 429, 429, 303},
        {"the limit of wrong tokens on the form", 0, false, 0, tokens, 429, 429, 303},
        {"half the limit of wrong tokens as bearer and half on the form", 0, false, tokens / 2,
         tokens - tokens / 2, 429, 429, 303},
        {"one wrong token short of the limit: one more taken", 0, false, tokens - 1, 0, 401, 429,
         303},
        {"the address's limit of failed sign-ins: the address held off", address_limit, false, 0, 0,
         429, 429, 429},
        {"failed sign-ins and wrong tokens short of their own limit, the address's in all: the "
         "address held off",
         address_limit - (tokens - 1), false, tokens - 1, 0, 429, 429, 429},
    };
    const student_of_batch as_instructor{"instructor", "", "", ""};
    int host = 2;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.neighbour);
        const std::string address = "127.0.0." + std::to_string(host++);
        const auto neighbour = server->client_from(address);
        for (int i = 0; i < each.failed_sign_ins; ++i) {
            const student_of_batch guessed{"2028" + std::to_string(1000 + i / per_guesser), "", "",
                                           ""};
            ASSERT_EQ(
                post_sign_in(*neighbour, each.as_instructor ? as_instructor : guessed, "wrong")
                    ->status,
                200)
                << i;
        }
        for (int i = 0; i < each.wrong_bearers; ++i) {
            ASSERT_EQ(grades(*neighbour, "wrong"), 401) << i;
        }
        for (int i = 0; i < each.wrong_forms; ++i) {
            ASSERT_EQ(form(*neighbour, "wrong"), 200) << i;
        }
        const auto instructor = server->client_from(address);
        EXPECT_EQ(grades(*instructor, token()), 200);
        EXPECT_EQ(form(*instructor, token()), 303);
        EXPECT_EQ(grades(*instructor, "wrong"), each.wrong_bearer_then);
        EXPECT_EQ(form(*instructor, "wrong"), each.wrong_form_then);
        EXPECT_EQ(grades(*instructor, token()), 200) << "the right token, after a refused one";
        EXPECT_EQ(post_sign_in(*instructor, students_[0], students_[0].code)->status,
                  each.student_then);
    }
    const auto elsewhere = server->client_from("127.0.0.99");
    EXPECT_EQ(grades(*elsewhere, "wrong"), 401) << "wrong tokens are counted per address";
}

// X-Forwarded-For counts only from a proxy on this machine (127.0.0.1):
// from another address it is what the client wrote, and changes nothing.
TEST_F(classmates_turned_attackers, believes_x_forwarded_for_from_the_local_proxy_alone) {
    const auto server = start_with(small);
    const auto guesser = server->client_from("127.0.0.2");
    for (int i = 0; i < per_guesser; ++i) {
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
