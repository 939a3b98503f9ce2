// The footing's turns as a unit: who goes next, and how many go at once.
// No clock, no threads: the test hands out and gives back each turn itself,
// and the order alone is asserted.
#include "recorded_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(turns, gives_no_more_turns_at_once_than_its_bound) {
    recorded handshakes(2);
    for (const char* each : {"flood 1", "flood 2", "flood 3"}) {
        handshakes.all.begun(of("127.0.0.2"));
        handshakes.wait(of("127.0.0.2"), each);
    }
    EXPECT_EQ(handshakes.began, (std::vector<std::string>{"flood 1", "flood 2"}));
    handshakes.give_back();
    EXPECT_EQ(handshakes.began, (std::vector<std::string>{"flood 1", "flood 2", "flood 3"}));
}

// Requests of many clients at once, each waiting for one of two turns:
// the one with few under way goes ahead of those with many, whenever it came.
TEST(turns, gives_the_next_turn_to_the_client_with_the_fewest_under_way) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> waiting; // address, request
        std::vector<std::string> began;                           // after two turns back
    } cases[] = {
        {"a flood, then a student",
         {{"127.0.0.2", "flood 1"},
          {"127.0.0.2", "flood 2"},
          {"127.0.0.2", "flood 3"},
          {"127.0.0.2", "flood 4"},
          {"127.0.0.1", "student"}},
         {"flood 1", "flood 2", "student", "flood 3"}},
        {"two floods and a student: none under way, the longest waiting first",
         {{"127.0.0.2", "first 1"},
          {"127.0.0.2", "first 2"},
          {"127.0.0.3", "second 1"},
          {"127.0.0.2", "first 3"},
          {"127.0.0.3", "second 2"},
          {"127.0.0.1", "student"}},
         {"first 1", "first 2", "second 1", "first 3"}},
        {"one host of a /64 is the whole /64",
         {{"2001:db8:1:2::10", "flood 1"},
          {"2001:db8:1:2::11", "flood 2"},
          {"2001:db8:1:2::12", "flood 3"},
          {"2001:db8:1:3::10", "student"}},
         {"flood 1", "flood 2", "student", "flood 3"}},
        {"an IPv4 client, written as IPv6 or not, is one",
         {{"::ffff:127.0.0.2", "flood 1"},
          {"127.0.0.2", "flood 2"},
          {"::ffff:127.0.0.2", "flood 3"},
          {"127.0.0.3", "student"}},
         {"flood 1", "flood 2", "student", "flood 3"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        recorded answering(2);
        for (const auto& [address, request] : each.waiting) {
            answering.wait(of(address), request);
        }
        answering.give_back();
        answering.give_back();
        EXPECT_EQ(answering.began, each.began);
    }
}

// A client that sends its requests one behind the other on one connection
// waits for its turn again for each of them, behind the one who came while
// it was served.
TEST(turns, takes_a_pipelining_clients_requests_one_turn_each) {
    recorded serving(1);
    serving.wait(of("127.0.0.2"), "pipelined 1");
    serving.wait(of("127.0.0.1"), "student 1");
    serving.give_back();
    serving.wait(of("127.0.0.2"), "pipelined 2");
    serving.give_back();
    serving.wait(of("127.0.0.1"), "student 2");
    serving.give_back();
    serving.wait(of("127.0.0.2"), "pipelined 3");
    serving.give_back();
    serving.give_back();
    EXPECT_EQ(serving.began, (std::vector<std::string>{"pipelined 1", "student 1", "pipelined 2",
                                                       "student 2", "pipelined 3"}));
    EXPECT_TRUE(serving.held.empty());
}

// Groups (the batches of a site) take turns first: forty addresses at one
// group's path wait behind a student of another.
TEST(turns, goes_round_the_groups_before_their_clients) {
    recorded answering(2);
    for (int host = 10; host < 50; ++host) {
        answering.wait(of("127.0.0." + std::to_string(host), "cs101"),
                       "flood " + std::to_string(host));
    }
    answering.wait(of("127.0.0.1", "cs102"), "student of cs102");
    answering.give_back();
    EXPECT_EQ(answering.began,
              (std::vector<std::string>{"flood 10", "flood 11", "student of cs102"}));
}

// A handshake under way (from its first byte) counts before its turn: a
// host with many begun waits behind one with one, though its came first.
TEST(turns, counts_work_begun_against_its_client) {
    recorded handshakes(1);
    for (const char* each : {"flood 1", "flood 2", "flood 3"}) {
        handshakes.all.begun(of("127.0.0.2"));
        handshakes.wait(of("127.0.0.2"), each);
    }
    handshakes.all.begun(of("127.0.0.1"));
    handshakes.wait(of("127.0.0.1"), "student");
    handshakes.all.ended(of("127.0.0.2"));
    handshakes.give_back();
    EXPECT_EQ(handshakes.began, (std::vector<std::string>{"flood 1", "student"}));
}

} // namespace
