#pragma once

#include "base/course_time.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

// The nonces of verified launches, each remembered until its login would
// have expired, so that a launch is taken once: a replayed one is refused.
// Only a launch the platform signed adds one, and at most `most` are kept;
// past the bound, the one that expires soonest is let go, which opens again
// only that launch, and only to whoever holds it.
class used_nonces {
  public:
    explicit used_nonces(std::size_t most) : most_(most) {}

    // Whether `nonce` is used for the first time at `now`; it is remembered
    // until `expires`.
    bool first_use(const std::string& nonce, unix_seconds expires, unix_seconds now);

  private:
    std::mutex mutex_;
    std::map<std::string, unix_seconds> expiring_;
    std::set<std::pair<unix_seconds, std::string>> by_time_; // (expires, nonce)
    std::size_t most_;
};
