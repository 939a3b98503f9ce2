// Past a bound, the launch ticket pushed out is the oldest of the owner who
// holds the most (of those who hold as many, the one who came last): a
// classmate's one ticket is never the one a flood of another's pushes out.
#include "serve/lti/launch_tickets.h"

#include <gtest/gtest.h>

namespace {

launch as_user(const std::string& subject) {
    launch made;
    made.issuer = "https://lms.example.edu";
    made.subject = subject;
    return made;
}

TEST(launch_ticket_owners_test, the_owner_who_holds_the_most_loses_their_oldest) {
    const struct {
        const char* name;
        ticket_bounds bounds; // in all, of one user, from one address
        std::vector<std::pair<const char*, const char*>> issued; // user, address, in order
        std::size_t gone;                                        // which is pushed out
    } cases[] = {
        {"from one address, the user with two",
         {20, 20, 3},
         {{"ann", "192.0.2.1"}, {"bo", "192.0.2.1"}, {"ann", "192.0.2.1"}, {"cy", "192.0.2.1"}},
         0},
        {"from one address, as many each: the one who came last",
         {20, 20, 2},
         {{"ann", "192.0.2.1"}, {"bo", "192.0.2.1"}, {"cy", "192.0.2.1"}},
         1},
        {"in all, the user with two",
         {3, 20, 20},
         {{"ann", "192.0.2.1"}, {"bo", "192.0.2.2"}, {"ann", "192.0.2.3"}, {"cy", "192.0.2.4"}},
         0},
        {"in all, as many each: the one who came last",
         {2, 20, 20},
         {{"ann", "192.0.2.1"}, {"bo", "192.0.2.2"}, {"cy", "192.0.2.3"}},
         1},
        {"of one user, their oldest",
         {20, 2, 20},
         {{"ann", "192.0.2.1"}, {"bo", "192.0.2.1"}, {"ann", "192.0.2.2"}, {"ann", "192.0.2.3"}},
         0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        launch_tickets tickets(each.bounds, 24 * 60 * 60);
        std::vector<std::string> issued;
        unix_seconds now = 1000;
        for (const auto& [user, address] : each.issued) {
            issued.push_back(tickets.issue(as_user(user), address, ++now));
        }
        for (std::size_t i = 0; i < issued.size(); ++i) {
            EXPECT_EQ(tickets.peek(issued[i], now).has_value(), i != each.gone) << i;
        }
    }
}

} // namespace
