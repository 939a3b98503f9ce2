// The parts of an LMS's launch, by themselves and within the course at a
// clock the test sets: the login's state, signed and read back, each
// launch taken once; the tickets of launches that wait, per LMS user and
// per address; and the platforms' key sets, fetched once for all who wait.
#include "course_server.h"
#include "lms_in_process.h"
#include "serve/course/store/record.h"
#include "serve/lti/launch_tickets.h"
#include "serve/lti/login_state.h"
#include "serve/lti/platform_keys.h"
#include "serve/lti/platforms.h"
#include "serve/lti/store.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(login_state_test, is_read_only_as_the_server_signed_it_and_until_it_expires) {
    const std::string secret = "a secret of the server's";
    login_state login{platform_tag("https://lms.example.edu", "client"), "", 2000};
    const std::string state = signed_state(secret, login);
    ASSERT_EQ(login.nonce.size(), 32U);
    const std::optional<login_state> read = read_state(secret, state, 2000);
    ASSERT_TRUE(read) << state;
    EXPECT_EQ(read->platform, login.platform);
    EXPECT_EQ(read->nonce, login.nonce);
    EXPECT_EQ(read->expires, 2000);
    EXPECT_FALSE(read_state(secret, state, 2001)) << "a second past its time";

    const std::size_t signature = state.rfind('_') + 1;
    const auto replaced = [&](std::size_t at, std::size_t count, const std::string& by) {
        return std::string(state).replace(at, count, by);
    };
    const struct {
        const char* name;
        std::string state;
        std::string secret;
    } refused[] = {
        {"another server's", state, "another secret"},
        {"its signature's last digit changed",
         replaced(state.size() - 1, 1, state.back() == '0' ? "1" : "0"), secret},
        {"its signature's first digit changed",
         replaced(signature, 1, state[signature] == '0' ? "1" : "0"), secret},
        {"its signature cut by one", state.substr(0, state.size() - 1), secret},
        {"its signature cut by half", state.substr(0, signature + 32), secret},
        {"no signature", state.substr(0, signature), secret},
        {"its signature alone", state.substr(signature), secret},
        {"a later expiry", replaced(state.find("_2000_"), 6, "_9000_"), secret},
        {"another nonce", replaced(state.find(login.nonce), 32, std::string(32, '0')), secret},
        {"another platform", replaced(0, 16, std::string(16, 'a')), secret},
        {"empty", "", secret},
        {"a plain random text", std::string(64, 'f'), secret},
    };
    for (const auto& each : refused) {
        EXPECT_FALSE(read_state(each.secret, each.state, 1000)) << each.name << ": " << each.state;
    }
    EXPECT_NE(signed_state(secret, login), state) << "a nonce of its own each time";
    EXPECT_NE(platform_tag("https://lms.example.edu", "client"),
              platform_tag("https://lms.example.edu", "client2"));
    EXPECT_NE(platform_tag("https://lms.example.edu/a", "b"),
              platform_tag("https://lms.example.edu", "a\nb"));
}

TEST(launch_tickets_test, hold_their_bound_each_taken_once_within_its_lifetime) {
    launch_tickets tickets({3, 3, 3}, 120);
    std::vector<std::string> issued;
    for (unix_seconds at = 1000; at < 1004; ++at) {
        issued.push_back(tickets.issue({}, "192.0.2.1", at));
    }
    // The fourth pushed out the oldest alone.
    EXPECT_FALSE(tickets.peek(issued[0], 1003));
    for (std::size_t i = 1; i < issued.size(); ++i) {
        EXPECT_TRUE(tickets.peek(issued[i], 1003)) << i;
    }
    // Good until the end of its lifetime, not a second after, and once.
    EXPECT_TRUE(tickets.take(issued[1], 1001 + 120));
    EXPECT_FALSE(tickets.take(issued[1], 1001 + 120)) << "taken once";
    EXPECT_FALSE(tickets.take(issued[2], 1002 + 121));
    EXPECT_FALSE(tickets.peek(issued[3], 1003 + 121));
}

// Tickets are random: within one second, which a flood's share, the order
// they were issued in still says which is the oldest. Twenty bounds passed
// in one second each, so that a choice by the ticket's text would fail.
TEST(launch_tickets_test, push_out_the_oldest_also_of_those_issued_in_one_second) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        launch_tickets tickets({3, 3, 3}, 120);
        std::vector<std::string> issued;
        for (int i = 0; i < 4; ++i) {
            issued.push_back(tickets.issue({}, "192.0.2.1", 1000));
        }
        EXPECT_FALSE(tickets.peek(issued[0], 1000)) << "the first issued went";
        for (std::size_t i = 1; i < issued.size(); ++i) {
            EXPECT_TRUE(tickets.peek(issued[i], 1000)) << i;
        }
    }
}

launch as_user(const std::string& subject) {
    launch made;
    made.issuer = "https://lms.example.edu";
    made.subject = subject;
    return made;
}

// A student's ticket, and a classmate's at another address, while LMS users
// launch without end: at the student's address (one NAT), from many, as one
// user or as many. Bounds: 20 in all, 4 of one user, 10 from one address.
TEST(launch_tickets_test, one_user_or_one_address_pushes_out_only_its_own) {
    const std::string shared = "192.0.2.1";
    const struct {
        const char* flood;
        int users;
        int addresses;    // of each user, the first of them the student's
        bool own_address; // instead: each user at an address of their own, the first the student's
        int each;         // tickets of each user from each address
        int kept;         // of the flood's, at the end
    } cases[] = {
        {"one user at the student's address", 1, 1, false, 50, 4},
        {"one user from 12 addresses, the student's among them", 1, 12, false, 25, 4},
        {"30 users at the student's address", 30, 1, false, 4, 9},
        {"40 users, each at an address of their own, one the student's", 40, 1, true, 4, 18},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.flood);
        launch_tickets tickets({20, 4, 10}, 24 * 60 * 60); // none expires here
        unix_seconds now = 1000;
        const std::string student = tickets.issue(as_user("user-ann"), shared, now);
        const std::string classmate = tickets.issue(as_user("user-bo"), "198.51.100.7", now);
        std::vector<std::string> flood;
        for (int user = 0; user < each.users; ++user) {
            for (int address = 0; address < each.addresses; ++address) {
                const int at = each.own_address ? user : address;
                for (int i = 0; i < each.each; ++i) {
                    flood.push_back(
                        tickets.issue(as_user("user-mallory-" + std::to_string(user)),
                                      at == 0 ? shared : "203.0.113." + std::to_string(at), ++now));
                }
            }
        }
        EXPECT_TRUE(tickets.peek(student, now));
        EXPECT_TRUE(tickets.peek(classmate, now));
        EXPECT_EQ(std::count_if(flood.begin(), flood.end(),
                                [&](const std::string& ticket) {
                                    return tickets.peek(ticket, now).has_value();
                                }),
                  each.kept)
            << "the bounds hold, and no fewer are kept";
        EXPECT_TRUE(tickets.peek(flood.back(), now)) << "the newest is kept";
        EXPECT_TRUE(tickets.take(student, now));
    }
}

TEST(launch_tickets_test, holds_under_threads_that_issue_peek_and_take_at_once) {
    launch_tickets tickets({50, 50, 50}, 120);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                const std::string ticket = tickets.issue({}, "192.0.2.1", 1000);
                tickets.peek(ticket, 1000);
                taken += tickets.take(ticket, 1000) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Never more than eight wait at once, well within the bound: each is taken.
    EXPECT_EQ(taken.load(), 8 * 3000);
}

outbound_answer key_set_answer(const std::string& body) {
    return {200, {}, body, "", "OK"};
}

TEST(platform_keys_test, a_refetch_that_fails_keeps_the_keys_known) {
    const struct {
        const char* name;
        outbound_answer failed;
    } cases[] = {
        {"no answer", {0, {}, {}, "the LMS is down", {}}},
        {"a 503 with a body", {503, {}, R"({"keys":["maintenance"]})", "", "Unavailable"}},
        {"a 404 page", {404, {}, "<html>Not Found</html>", "", "Not Found"}},
        {"a 500, empty", {500, {}, "", "", {}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        int fetches = 0;
        bool failing = false;
        platform_keys keys(
            [&](const outbound_request&) {
                ++fetches;
                return failing ? each.failed : key_set_answer(R"({"keys":[1]})");
            },
            4);
        EXPECT_EQ(keys.key_set("https://lms.example.edu/jwks", false, 1000).key_set,
                  R"({"keys":[1]})");
        failing = true;
        const platform_keys::found again = keys.key_set("https://lms.example.edu/jwks", true, 1100);
        EXPECT_EQ(fetches, 2);
        EXPECT_EQ(again.key_set, R"({"keys":[1]})");
        EXPECT_NE(again.failure, "");
        EXPECT_EQ(keys.key_set("https://lms.example.edu/jwks", false, 1101).key_set,
                  R"({"keys":[1]})");
        EXPECT_EQ(fetches, 2) << "keys known cost no fetch";
    }
}

TEST(platform_keys_test, one_fetch_serves_all_who_wait_and_the_bound_turns_the_rest_away) {
    std::mutex mutex;
    std::condition_variable changed;
    int fetches = 0;
    bool released = false;
    platform_keys keys(
        [&](const outbound_request&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++fetches;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            return key_set_answer(R"({"keys":[]})");
        },
        3);
    int turned_away = 0;
    // Six launches at once: three are in the fetch or wait for it, and the
    // other three are turned away at once, while the fetch goes on.
    std::vector<std::future<platform_keys::found>> launches;
    for (int i = 0; i < 6; ++i) {
        launches.push_back(std::async(std::launch::async, [&] {
            platform_keys::found found = keys.key_set("https://lms.example.edu/jwks", false, 1000);
            const std::lock_guard<std::mutex> lock(mutex);
            turned_away += found.busy ? 1 : 0;
            changed.notify_all();
            return found;
        }));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return turned_away == 3; }));
        released = true;
    }
    changed.notify_all();
    int served = 0;
    for (auto& launch : launches) {
        served += launch.get().key_set == R"({"keys":[]})" ? 1 : 0;
    }
    EXPECT_EQ(served, 3);
    EXPECT_EQ(fetches, 1);
}

class launch_at_a_clock : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(batch_, small_class_list());
        register_platform((batch_ / course_database_file).string(),
                          {"https://lms.example.edu",
                           "client",
                           {"deployment"},
                           "https://lms.example.edu/auth",
                           "https://lms.example.edu/token",
                           "https://lms.example.edu/jwks"});
    }
    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
};

http_request form_request(const std::string& path, const std::string& body,
                          const std::string& cookie = "") {
    http_request made;
    made.method = "POST";
    made.path = path;
    made.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    if (!cookie.empty()) {
        made.headers.emplace_back("cookie", cookie);
    }
    made.body = body;
    made.client = "192.0.2.1";
    return made;
}

TEST_F(launch_at_a_clock, a_pending_launch_lasts_five_minutes) {
    unix_seconds now = 1'800'000'000;
    served_course served(
        read_whole_batch(batch_), false, {}, "https://course.example.edu/",
        [](const outbound_request&) { return key_set_answer(R"({"keys":[]})"); },
        [&] { return now; });
    for (const auto& [later, status] : {std::pair{5 * 60, 401}, std::pair{5 * 60 + 1, 400}}) {
        SCOPED_TRACE(later);
        const unix_seconds begun = now;
        const http_response login = served.answer(form_request(
            "/lti/login", "iss=https%3A%2F%2Flms.example.edu&client_id=client&login_hint=h&"
                          "target_link_uri=https%3A%2F%2Fcourse.example.edu%2Flti%2Flaunch"));
        ASSERT_EQ(login.status, 302);
        const std::string cookie = header_of(login, "Set-Cookie");
        const std::string value = cookie.substr(0, cookie.find(';'));
        const std::string state = value.substr(value.find('=') + 1);
        now = begun + later;
        // Still pending, it gets as far as its token (which is none); past
        // its time, no further than its state.
        const http_response launched =
            served.answer(form_request("/lti/launch", "state=" + state + "&id_token=x", value));
        EXPECT_EQ(launched.status, status);
    }
}

// One LMS user's launches without the state's cookie, more than twice the
// bound of every window's ticket, each address's bound passed too, from
// addresses that include a student's: the student's window still opens.
// On limits of the test's own, small, that nest as the defaults do.
TEST_F(launch_at_a_clock, one_users_cookieless_launches_leave_a_students_window_open) {
    lti_limits limits;
    limits.launch_tickets = 6;
    limits.tickets_per_address = 4;
    limits.tickets_per_lms_user = 2;
    const lms_in_process lms(path("lms"));
    const unix_seconds now = 1'800'000'000;
    served_course served(
        read_whole_batch(batch_), false, {}, "https://course.example.edu/",
        [&](const outbound_request&) { return key_set_answer(lms.key_set()); }, [&] { return now; },
        "", std::nullopt, limits);
    {
        lti_store store(batch_ / course_database_file);
        store.connect({lms.issuer, lms.client_id, "cs101", "Security 101", "SEC101"});
        store.bind(lms.issuer, "user-ann", students_[0].id, binding_kind::by_code);
    }
    const auto answer = [&](const http_request& request) { return served.answer(request); };
    const std::string shared = "192.0.2.10";
    const http_response window = lms.launch(answer, {"user-ann"}, shared, now);
    const std::string ticket = ticket_of(window);
    ASSERT_NE(ticket, "") << window.status << " " << window.body;

    const std::size_t each = limits.tickets_per_address + 1;
    const std::size_t addresses = 2 * limits.launch_tickets / each + 1;
    std::vector<std::string> flood;
    for (std::size_t address = 0; address < addresses; ++address) {
        for (std::size_t i = 0; i < each; ++i) {
            const http_response other =
                lms.launch(answer, {"user-mallory"},
                           address == 0 ? shared : "192.0.2." + std::to_string(20 + address), now);
            flood.push_back(ticket_of(other));
            ASSERT_NE(flood.back(), "") << other.body;
        }
    }
    const auto continued = [&](const std::string& with) {
        return served.answer(posted_form("/lti/continue", "ticket=" + with, shared));
    };
    EXPECT_EQ(continued(flood.front()).status, 400) << "the flood's first made room";
    EXPECT_EQ(continued(flood.back()).status, 200) << "its last waited: asked who they are";
    const http_response signed_in = continued(ticket);
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_NE(header_of(signed_in, "Set-Cookie").find("login_gate_session="), std::string::npos)
        << "signed in as the student";
}

TEST_F(launch_at_a_clock, takes_each_launch_once_until_its_login_expires_across_restarts) {
    const fs::path database = batch_ / course_database_file;
    {
        lti_store store(database);
        EXPECT_TRUE(store.first_use_of_nonce("a", 1300, 1000));
        EXPECT_FALSE(store.first_use_of_nonce("a", 1300, 1000)) << "taken once";
        EXPECT_TRUE(store.first_use_of_nonce("b", 1200, 1000));
    }
    lti_store restarted(database);
    EXPECT_FALSE(restarted.first_use_of_nonce("a", 1300, 1100)) << "across a restart";
    EXPECT_FALSE(restarted.first_use_of_nonce("b", 1200, 1200)) << "until the end of its time";
    // Past its time a nonce is let go: its login is refused as expired anyway.
    EXPECT_TRUE(restarted.first_use_of_nonce("b", 1500, 1201));
    EXPECT_FALSE(restarted.first_use_of_nonce("a", 1500, 1201));
    EXPECT_TRUE(restarted.first_use_of_nonce("a", 1500, 1301));
}

} // namespace
