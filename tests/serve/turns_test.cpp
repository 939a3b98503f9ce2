// The footing's turns as a unit: who goes next, and how many go at once.
// No clock, no threads: the test hands out and gives back each turn itself.
#include "serve/footing/handshake_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using footing_parts::handshake_turns;

// Turns whose every `go` writes down whose turn began.
struct recorded {
    explicit recorded(std::size_t at_once) : turns(at_once) {}
    void wait(const std::string& address, const std::string& what) {
        turns.begun(address);
        turns.wait(address, [this, what] { began.push_back(what); });
    }
    handshake_turns turns;
    std::vector<std::string> began;
};

TEST(handshake_turns, gives_no_more_turns_at_once_than_its_bound) {
    recorded handshakes(2);
    handshakes.wait("127.0.0.2", "flood 1");
    handshakes.wait("127.0.0.2", "flood 2");
    handshakes.wait("127.0.0.2", "flood 3");
    EXPECT_EQ(handshakes.began, (std::vector<std::string>{"flood 1", "flood 2"}));
    handshakes.turns.give_back();
    EXPECT_EQ(handshakes.began, (std::vector<std::string>{"flood 1", "flood 2", "flood 3"}));
}

TEST(handshake_turns, gives_the_next_turn_to_the_address_with_the_fewest_under_way) {
    recorded handshakes(1);
    handshakes.wait("127.0.0.2", "flood 1");
    handshakes.wait("127.0.0.2", "flood 2");
    handshakes.wait("127.0.0.2", "flood 3");
    handshakes.wait("127.0.0.1", "student");
    handshakes.turns.give_back();
    handshakes.turns.ended("127.0.0.2");
    EXPECT_EQ(handshakes.began, (std::vector<std::string>{"flood 1", "student"}));
}

} // namespace
