/*
 * Holds begun launches in a map by random state, each call working under the one mutex. `begin`
 * adds a launch, `peek` copies it and `take` removes it. Nothing sweeps out expired launches: they
 * stay until taken or pushed out, so both readers check the expiry themselves.
 */
#include "serve/course/lti/pending_launches.h"

#include "files/kernel_random.h"

#include <algorithm>

std::pair<std::string, std::string> pending_launches::begin(pending_launch launch) {
    const std::string state = kernel_random_hex(32);
    launch.nonce = kernel_random_hex(32);
    const std::string nonce = launch.nonce;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Past the bound, the launch that ends soonest goes: it is the oldest.
    while (by_state_.size() >= most_) {
        // Room is made before the insert, so the map never exceeds the bound. The bound must be at
        // least 1, as an empty map has no element to erase.
        by_state_.erase(std::min_element(by_state_.begin(), by_state_.end(),
                                         [](const auto& one, const auto& other) {
                                             return one.second.expires < other.second.expires;
                                         }));
    }
    by_state_.emplace(state, std::move(launch));
    return {state, nonce};
}

std::optional<pending_launch> pending_launches::take(const std::string& state, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_state_.find(state);
    if (found == by_state_.end()) {
        return std::nullopt;
    }
    pending_launch launch = std::move(found->second);
    // Erased before the expiry is looked at, so a late launch is gone as well. One that expires at
    // 500 is still given at 500, but not at 501.
    by_state_.erase(found);
    return launch.expires >= now ? std::optional<pending_launch>(std::move(launch)) : std::nullopt;
}

std::optional<pending_launch> pending_launches::peek(const std::string& state,
                                                     unix_seconds now) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_state_.find(state);
    return found == by_state_.end() || found->second.expires < now
               ? std::nullopt
               : std::optional<pending_launch>(found->second);
}
