#pragma once

#include "base/course_time.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

// The launches begun at /lti/login and not yet come back to /lti/launch, by
// their state: each with the nonce issued for it, its platform, and the
// address that began it. In memory, for a few minutes, and at most `most` at
// once, `most_per_address` of them from one address: a stranger who begins
// launches without end pushes out only their own, oldest first, and many
// strangers together push out those of the address that holds the most.
struct pending_launch {
    std::string nonce;
    std::string issuer;
    std::string client_id;
    std::string address; // that began it
    unix_seconds expires;
};

class pending_launches {
  public:
    // Those past their time are let go as new ones begin, read from `now`.
    pending_launches(std::size_t most, std::size_t most_per_address, clock_reading now)
        : most_(most), most_per_address_(most_per_address), now_(std::move(now)) {}

    // A new launch's state and nonce, kept until `expires`.
    std::pair<std::string, std::string> begin(pending_launch launch);
    // The launch of `state` if it is pending at `now`; it is pending no
    // more, so that it is taken once.
    std::optional<pending_launch> take(const std::string& state, unix_seconds now);
    // The same, left pending.
    std::optional<pending_launch> peek(const std::string& state, unix_seconds now) const;

  private:
    using by_time = std::set<std::pair<unix_seconds, std::string>>; // (expires, state)
    void erase(std::map<std::string, pending_launch>::iterator found);

    mutable std::mutex mutex_;
    std::map<std::string, pending_launch> by_state_;
    by_time expiring_;
    std::map<std::string, by_time> by_address_;
    std::size_t most_;
    std::size_t most_per_address_;
    clock_reading now_;
};
