// The parts of an LMS's launch, by themselves and within the course at a
// clock the test sets: the pending launches, bounded per address and in
// all; the tickets of launches that wait, per LMS user and per address; and
// the platforms' key sets, fetched once for all who wait.
#include "course_server.h"
#include "serve/course/store/record.h"
#include "serve/lti/launch_tickets.h"
#include "serve/lti/pending_launches.h"
#include "serve/lti/platform_keys.h"
#include "serve/lti/platforms.h"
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

pending_launch from(const std::string& address, unix_seconds expires) {
    return {"", "https://lms.example.edu", "client", address, expires};
}

TEST(pending_launches_test, an_address_pushes_out_its_own_and_the_many_push_out_the_most_held) {
    unix_seconds now = 1000;
    pending_launches pending(20, 4, [&] { return now; });
    const std::string student = pending.begin(from("198.51.100.7", 2000)).first;
    std::vector<std::string> attacker;
    for (int i = 0; i < 6; ++i) {
        attacker.push_back(pending.begin(from("203.0.113.1", 2000 + i)).first);
    }
    // Past its own four, an address loses its oldest.
    EXPECT_FALSE(pending.peek(attacker[0], now));
    EXPECT_FALSE(pending.peek(attacker[1], now));
    EXPECT_TRUE(pending.peek(attacker[2], now));
    // Strangers at a dozen addresses fill the table many times over: those
    // of the addresses that hold the most go, never the student's one.
    for (int address = 2; address <= 12; ++address) {
        for (int i = 0; i < 4; ++i) {
            pending.begin(from("203.0.113." + std::to_string(address), 3000 + i));
        }
    }
    EXPECT_TRUE(pending.take(student, now));
    EXPECT_FALSE(pending.take(student, now)) << "taken once";
}

TEST(pending_launches_test, a_full_table_holds_its_bound_and_no_fewer) {
    unix_seconds now = 1000;
    pending_launches pending(3, 3, [&] { return now; });
    const std::string own = pending.begin(from("192.0.2.1", 2000)).first;
    const std::string first = pending.begin(from("192.0.2.2", 2001)).first;
    const std::string second = pending.begin(from("192.0.2.2", 2002)).first;
    // Full: the next pushes out the oldest of the address that holds the most.
    const std::string next = pending.begin(from("192.0.2.1", 2003)).first;
    EXPECT_FALSE(pending.peek(first, now));
    for (const std::string& kept : {own, second, next}) {
        EXPECT_TRUE(pending.peek(kept, now));
    }
}

TEST(pending_launches_test, lets_go_of_those_past_their_time) {
    unix_seconds now = 1000;
    pending_launches pending(3, 3, [&] { return now; });
    const std::string old = pending.begin(from("192.0.2.1", 1100)).first;
    pending.begin(from("192.0.2.2", 1200));
    pending.begin(from("192.0.2.3", 1300));
    now = 1101;
    // The table is full, but of one launch past its time: it goes, and the
    // two still pending stay.
    const std::string fresh = pending.begin(from("192.0.2.4", 1400)).first;
    EXPECT_FALSE(pending.peek(old, 1000)) << "let go, though asked about at a time it was good";
    EXPECT_TRUE(pending.peek(fresh, now));
    pending.begin(from("192.0.2.5", 1500));
    EXPECT_TRUE(pending.peek(fresh, now)) << "the oldest still pending went, not this one";
}

TEST(pending_launches_test, holds_under_threads_that_begin_take_and_peek_at_once) {
    unix_seconds now = 1000;
    pending_launches pending(200, 50, [&] { return now; });
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                const std::string state =
                    pending.begin(from("192.0.2." + std::to_string(t), 1000 + i % 300)).first;
                pending.peek(state, 1000);
                taken += pending.take(state, 1000) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(taken.load(), 0);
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
    int fetches = 0;
    bool failing = false;
    platform_keys keys(
        [&](const outbound_request&) {
            ++fetches;
            return failing ? outbound_answer{0, {}, {}, "the LMS is down", {}}
                           : key_set_answer(R"({"keys":[1]})");
        },
        4);
    EXPECT_EQ(keys.key_set("https://lms.example.edu/jwks", false, 1000).key_set, R"({"keys":[1]})");
    failing = true;
    const platform_keys::found again = keys.key_set("https://lms.example.edu/jwks", true, 1100);
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(again.key_set, R"({"keys":[1]})");
    EXPECT_EQ(keys.key_set("https://lms.example.edu/jwks", false, 1101).key_set, R"({"keys":[1]})");
    EXPECT_EQ(fetches, 2) << "keys known cost no fetch";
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
        make_served_batch(batch_, small_class_list());
        register_platform((batch_ / course_database_file).string(),
                          {"https://lms.example.edu",
                           "client",
                           {"deployment"},
                           "https://lms.example.edu/auth",
                           "https://lms.example.edu/token",
                           "https://lms.example.edu/jwks"});
    }
    fs::path batch_ = path("batch");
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

} // namespace
