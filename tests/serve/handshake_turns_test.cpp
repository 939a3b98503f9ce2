// The turns at a TLS handshake's arithmetic, in process: no more out at once
// than the bound, each given back lets the next go, and the next is the
// waiting handshake of the address with the fewest under way, the earliest
// among equals; a handshake that ended counts no more.
#include "serve/footing/handshake_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using footing_parts::handshake_turns;

// A handshake that began at `address` and waits for its turn; `gone` lists
// each as its turn comes.
void queue(handshake_turns& turns, const std::string& address, const std::string& name,
           std::vector<std::string>& gone) {
    turns.begun(address);
    turns.wait(address, [&gone, name] { gone.push_back(name); });
}

TEST(handshake_turns, gives_out_no_more_than_its_bound_and_the_next_as_each_comes_back) {
    handshake_turns turns(2);
    std::vector<std::string> gone;
    queue(turns, "10.0.0.1", "first", gone);
    queue(turns, "10.0.0.2", "second", gone);
    queue(turns, "10.0.0.3", "third", gone);
    EXPECT_EQ(gone, (std::vector<std::string>{"first", "second"}));
    turns.give_back();
    EXPECT_EQ(gone, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(handshake_turns, gives_the_next_to_the_address_with_the_fewest_under_way) {
    const struct {
        const char* name;
        int ended_at_student; // handshakes the student's address began and ended before
    } cases[] = {
        {"a student who queued after a flood", 0},
        {"the same student, whose earlier handshakes ended", 3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        handshake_turns turns(1);
        std::vector<std::string> gone;
        queue(turns, "10.9.9.9", "holder", gone); // takes the one turn
        for (int i = 0; i < each.ended_at_student; ++i) {
            turns.begun("10.0.0.2");
            turns.ended("10.0.0.2");
        }
        queue(turns, "10.0.0.1", "flood 1", gone);
        queue(turns, "10.0.0.1", "flood 2", gone);
        queue(turns, "10.0.0.2", "student", gone);
        ASSERT_EQ(gone, std::vector<std::string>{"holder"});
        turns.ended("10.9.9.9");
        // Each turn given back: 2 under way at the flood's address, 1 at the
        // student's, then the flood's in the order they came.
        const std::vector<std::vector<std::string>> after_each = {
            {"holder", "student"},
            {"holder", "student", "flood 1"},
            {"holder", "student", "flood 1", "flood 2"},
        };
        for (const auto& expected : after_each) {
            turns.give_back();
            EXPECT_EQ(gone, expected);
        }
    }
}

} // namespace
