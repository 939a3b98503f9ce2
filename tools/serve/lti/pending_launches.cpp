/*
 * Keeps begun launches in three indexes that must agree: by state for lookup, by expiry for
 * clearing out, and by address for the limits. begin() makes room and then adds to all three;
 * take() and begin() remove through erase(), and peek() only reads. One mutex guards them all.
 */
#include "serve/lti/pending_launches.h"

#include "files/kernel_random.h"

#include <algorithm>

// The caller holds mutex_. The entry in by_state_ goes last, since its address is still read
// above. An address left with no launches is dropped, so by_address_ holds no empty sets.
void pending_launches::erase(std::map<std::string, pending_launch>::iterator found) {
    const std::pair<unix_seconds, std::string> key{found->second.expires, found->first};
    expiring_.erase(key);
    const auto own = by_address_.find(found->second.address);
    own->second.erase(key);
    if (own->second.empty()) {
        by_address_.erase(own);
    }
    by_state_.erase(found);
}

std::pair<std::string, std::string> pending_launches::begin(pending_launch launch) {
    const std::string state = kernel_random_hex(32);
    launch.nonce = kernel_random_hex(32);
    const std::string nonce = launch.nonce;
    const unix_seconds now = now_();
    const std::lock_guard<std::mutex> lock(mutex_);
    // A launch whose `expires` equals `now` stays, as take() and peek() still accept it.
    while (!expiring_.empty() && expiring_.begin()->first < now) {
        erase(by_state_.find(expiring_.begin()->second));
    }
    const auto own = by_address_.find(launch.address);
    if (own != by_address_.end() && own->second.size() >= most_per_address_) {
        erase(by_state_.find(own->second.begin()->second));
    }
    // With most_ 3, two launches from one address and one from another, a fourth pushes out
    // whichever of the first address's two expires sooner.
    while (by_state_.size() >= most_) {
        const auto most_held = std::max_element(by_address_.begin(), by_address_.end(),
                                                [](const auto& one, const auto& other) {
                                                    return one.second.size() < other.second.size();
                                                });
        erase(by_state_.find(most_held->second.begin()->second));
    }
    // by_state_ comes last because it moves `launch` away, address included.
    expiring_.emplace(launch.expires, state);
    by_address_[launch.address].emplace(launch.expires, state);
    by_state_.emplace(state, std::move(launch));
    return {state, nonce};
}

std::optional<pending_launch> pending_launches::take(const std::string& state, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_state_.find(state);
    if (found == by_state_.end()) {
        return std::nullopt;
    }
    // Copied before erase() destroys it. An expired launch is removed too, though the caller gets
    // nothing.
    pending_launch launch = found->second;
    erase(found);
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
