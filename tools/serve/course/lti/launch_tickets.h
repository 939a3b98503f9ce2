#pragma once

#include "course_time.h"
#include "serve/course/lti/launch_token.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Verified launches that go on in a window of their own, by a ticket the
// launch's page posts there: when the browser kept the state's cookie back
// from the LMS's frame. Each ticket is good once, until it expires; at most
// `most` wait at once, the oldest going first.
class launch_tickets {
  public:
    explicit launch_tickets(std::size_t most) : most_(most) {}

    // A new ticket for `verified`, good until `expires`.
    std::string begin(launch verified, unix_seconds expires);
    // The launch of `ticket` if it is good at `now`; it is good no more.
    std::optional<launch> take(const std::string& ticket, unix_seconds now);

  private:
    struct waiting {
        launch verified;
        unix_seconds expires;
    };
    std::mutex mutex_;
    std::map<std::string, waiting> by_ticket_;
    std::size_t most_;
};
