#pragma once

#include "base/course_time.h"
#include "serve/lti/launch_token.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Verified launches that wait for one more step of their user (an access
// code, the instructor's token), by a ticket of their own that the page of
// that step carries. Each ticket is taken once, within `lifetime` seconds;
// at most `most` wait at once, and a new one pushes out the oldest.
class launch_tickets {
  public:
    launch_tickets(std::size_t most, unix_seconds lifetime) : most_(most), lifetime_(lifetime) {}

    // A new ticket for `verified`, begun at `now`.
    std::string issue(const launch& verified, unix_seconds now);
    // The launch of `ticket` if it waits at `now`, left waiting: a form
    // sent with a wrong code may be sent again.
    std::optional<launch> peek(const std::string& ticket, unix_seconds now);
    // The same, taken: it waits no more, whoever asks next.
    std::optional<launch> take(const std::string& ticket, unix_seconds now);

  private:
    struct waiting {
        launch verified;
        unix_seconds expires;
    };
    void forget_expired(unix_seconds now);
    std::mutex mutex_;
    std::map<std::string, waiting> by_ticket_;
    std::size_t most_;
    unix_seconds lifetime_;
};
