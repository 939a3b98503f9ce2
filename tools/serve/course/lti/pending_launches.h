#pragma once

#include "course_time.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The launches begun at /lti/login and not yet come back to /lti/launch, by
// their state: each with the nonce issued for it, its platform, and what the
// login was sent, to begin it again in a new window. In memory, for a few
// minutes, and at most `most` at once: a stranger who begins launches
// without end pushes out only their own, oldest first.
struct pending_launch {
    std::string nonce;
    std::string issuer;
    std::string client_id;
    std::vector<std::pair<std::string, std::string>> login; // the login's fields
    unix_seconds expires;
};

class pending_launches {
  public:
    explicit pending_launches(std::size_t most) : most_(most) {}

    // A new launch's state and nonce, kept until `expires`.
    std::pair<std::string, std::string> begin(pending_launch launch);
    // The launch of `state` if it is pending at `now`; it is pending no
    // more, so that it is taken once.
    std::optional<pending_launch> take(const std::string& state, unix_seconds now);
    // The same, left pending: to offer it again in a new window.
    std::optional<pending_launch> peek(const std::string& state, unix_seconds now) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, pending_launch> by_state_;
    std::size_t most_;
};
