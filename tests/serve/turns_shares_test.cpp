// The turns' counts given back: a group's turn given back no longer counts
// as its share, and a client whose handshakes all ended counts as one with
// none under way.
#include "recorded_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One turn at once: with no turn held, the groups go in the order their
// requests came; a share given back is no share held.
TEST(turns_shares, a_group_holds_only_the_turns_it_has_not_given_back) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> waiting; // group, request
        std::vector<std::string> began;
    } cases[] = {
        {"one group's requests first",
         {{"cs101", "a1"}, {"cs101", "a2"}, {"cs101", "a3"}, {"cs102", "b1"}, {"cs102", "b2"}},
         {"a1", "a2", "a3", "b1", "b2"}},
        {"taken in turn as they came",
         {{"cs101", "a1"}, {"cs102", "b1"}, {"cs101", "a2"}, {"cs102", "b2"}},
         {"a1", "b1", "a2", "b2"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        recorded answering(1);
        int host = 10;
        for (const auto& [group, request] : each.waiting) {
            answering.wait(of("127.0.0." + std::to_string(host++), group), request);
        }
        answering.give_back_all();
        EXPECT_EQ(answering.began, each.began);
        EXPECT_TRUE(answering.held.empty());
    }
}

// A host whose two handshakes ended goes ahead of one with a handshake
// still under way.
TEST(turns_shares, a_client_whose_handshakes_ended_has_none_under_way) {
    recorded handshakes(1);
    handshakes.wait(of("127.0.0.9"), "first");
    for (int i = 0; i < 2; ++i) {
        handshakes.all.begun(of("127.0.0.2"));
    }
    for (int i = 0; i < 2; ++i) {
        handshakes.all.ended(of("127.0.0.2"));
    }
    handshakes.all.begun(of("127.0.0.3"));
    handshakes.wait(of("127.0.0.2"), "ended ones' host");
    handshakes.wait(of("127.0.0.3"), "host with one under way");
    handshakes.give_back_all();
    EXPECT_EQ(handshakes.began,
              (std::vector<std::string>{"first", "ended ones' host", "host with one under way"}));
}

} // namespace
