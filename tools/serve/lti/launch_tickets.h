#pragma once

#include "base/course_time.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/limits.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

// Verified launches that wait for one more step of their user (an access
// code, the instructor's token, a window of their own), by a ticket of their
// own that the page of that step carries. Each ticket is taken once, within
// `lifetime` seconds. Each has two owners: its LMS user (issuer and `sub`)
// and the address it was launched from; every bound pushes out a ticket of
// the owner it bounds, so that one LMS user, or one address, pushes out only
// their own tickets, never another's.
struct ticket_bounds {
    std::size_t most;             // in all, which holds the memory
    std::size_t most_per_user;    // of one LMS user: their tabs, a double click
    std::size_t most_per_address; // from one address: a class behind one NAT

    // Those of a kind, at most `most` in all, as the LTI limits bound each
    // owner.
    static ticket_bounds of(const lti_limits& limits, std::size_t most) {
        return {most, limits.tickets_per_lms_user, limits.tickets_per_address};
    }
};

class launch_tickets {
  public:
    launch_tickets(ticket_bounds bounds, unix_seconds lifetime)
        : bounds_(bounds), lifetime_(lifetime) {}

    // A new ticket for `verified`, launched from `address`, begun at `now`.
    // Past a user's bound, their oldest goes; past an address's, the oldest
    // of the user there who holds the most; past the whole bound, the
    // oldest of the user who holds the most (of those who hold as many, the
    // one whose first ticket came last).
    std::string issue(const launch& verified, const std::string& address, unix_seconds now);
    // The launch of `ticket` if it waits at `now`, left waiting: a form
    // sent with a wrong code may be sent again.
    std::optional<launch> peek(const std::string& ticket, unix_seconds now);
    // The same, taken: it waits no more, whoever asks next.
    std::optional<launch> take(const std::string& ticket, unix_seconds now);

  private:
    // (expires, when issued, ticket): in the order issued, also of those
    // issued in one second, which a flood's are.
    using by_time = std::set<std::tuple<unix_seconds, std::uint64_t, std::string>>;
    struct waiting {
        launch verified;
        std::string user;
        std::string address;
        unix_seconds expires;
        std::uint64_t issued;
    };
    void erase(std::map<std::string, waiting>::iterator found);
    // The oldest ticket of whoever of `held` holds the most.
    static std::string oldest_of_most_held(const std::map<std::string, by_time>& held);
    std::size_t held_from(const std::string& address) const;

    std::mutex mutex_;
    std::map<std::string, waiting> by_ticket_;
    by_time expiring_;
    std::map<std::string, by_time> by_user_;
    std::map<std::string, std::map<std::string, by_time>> by_address_; // and user there
    ticket_bounds bounds_;
    unix_seconds lifetime_;
    std::uint64_t issued_ = 0; // tickets issued so far
};
