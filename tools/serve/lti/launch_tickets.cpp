#include "serve/lti/launch_tickets.h"

#include "files/kernel_random.h"

#include <algorithm>

void launch_tickets::forget_expired(unix_seconds now) {
    for (auto each = by_ticket_.begin(); each != by_ticket_.end();) {
        each = each->second.expires < now ? by_ticket_.erase(each) : std::next(each);
    }
}

std::string launch_tickets::issue(const launch& verified, unix_seconds now) {
    std::string ticket = kernel_random_hex(32);
    const std::lock_guard<std::mutex> lock(mutex_);
    forget_expired(now);
    // Past the bound, the ticket that ends soonest goes: it is the oldest.
    while (!by_ticket_.empty() && by_ticket_.size() >= most_) {
        by_ticket_.erase(std::min_element(by_ticket_.begin(), by_ticket_.end(),
                                          [](const auto& one, const auto& other) {
                                              return one.second.expires < other.second.expires;
                                          }));
    }
    by_ticket_.emplace(ticket, waiting{verified, now + lifetime_});
    return ticket;
}

std::optional<launch> launch_tickets::peek(const std::string& ticket, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_ticket_.find(ticket);
    if (found == by_ticket_.end() || found->second.expires < now) {
        return std::nullopt;
    }
    return found->second.verified;
}

std::optional<launch> launch_tickets::take(const std::string& ticket, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_ticket_.find(ticket);
    if (found == by_ticket_.end()) {
        return std::nullopt;
    }
    waiting taken = std::move(found->second);
    by_ticket_.erase(found);
    if (taken.expires < now) {
        return std::nullopt;
    }
    return std::move(taken.verified);
}
