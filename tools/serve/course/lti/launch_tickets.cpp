/*
 * Keeps verified launches in memory under random tickets until a second window claims them: begin
 * stores a launch and hands out its ticket, take removes it and returns it if it is still in time,
 * and one mutex guards the map in both.
 */
#include "serve/course/lti/launch_tickets.h"

#include "files/kernel_random.h"

#include <algorithm>

std::string launch_tickets::begin(launch verified, unix_seconds expires) {
    const std::string ticket = kernel_random_hex(32);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Makes room before the new one goes in, dropping the launch that expires soonest.
    while (by_ticket_.size() >= most_) {
        by_ticket_.erase(std::min_element(by_ticket_.begin(), by_ticket_.end(),
                                          [](const auto& one, const auto& other) {
                                              return one.second.expires < other.second.expires;
                                          }));
    }
    by_ticket_.emplace(ticket, waiting{std::move(verified), expires});
    return ticket;
}

std::optional<launch> launch_tickets::take(const std::string& ticket, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_ticket_.find(ticket);
    if (found == by_ticket_.end()) {
        return std::nullopt;
    }
    // Removed before its time is looked at, so that a late ticket is used up as well. At the very
    // second of `expires` it is still good.
    waiting taken = std::move(found->second);
    by_ticket_.erase(found);
    return taken.expires >= now ? std::optional<launch>(std::move(taken.verified)) : std::nullopt;
}
