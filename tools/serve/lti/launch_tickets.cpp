/*
 * Holds verified launches in memory under random tickets, filed by ticket, by expiry, by user, and
 * by address and user. issue files a ticket in all four maps and erase takes it out of all four,
 * so they hold the same tickets. issue, peek and take lock the mutex before they touch the maps;
 * the private helpers lock nothing and may run only under it.
 */
#include "serve/lti/launch_tickets.h"

#include "files/kernel_random.h"

#include <algorithm>

void launch_tickets::erase(std::map<std::string, waiting>::iterator found) {
    const waiting& kept = found->second;
    const by_time::value_type key{kept.expires, kept.issued, found->first};
    expiring_.erase(key);
    const auto user = by_user_.find(kept.user);
    user->second.erase(key);
    // No empty set may stay behind: oldest_of_most_held reads the first ticket of each set it is
    // given.
    if (user->second.empty()) {
        by_user_.erase(user);
    }
    const auto address = by_address_.find(kept.address);
    const auto there = address->second.find(kept.user);
    there->second.erase(key);
    if (there->second.empty()) {
        address->second.erase(there);
    }
    if (address->second.empty()) {
        by_address_.erase(address);
    }
    // Last, since `kept` refers into this entry and is read up to here.
    by_ticket_.erase(found);
}

std::string launch_tickets::oldest_of_most_held(const std::map<std::string, by_time>& held) {
    // Of those who hold as many, the one who came last: a flood of new
    // users pushes out its own before a ticket that waited before it.
    const auto most =
        std::max_element(held.begin(), held.end(), [](const auto& one, const auto& other) {
            // The count decides first, then the serial number of the oldest ticket: of (3, 5) and
            // (3, 9) the second is greater, so its user loses a ticket.
            return std::pair(one.second.size(), std::get<1>(*one.second.begin())) <
                   std::pair(other.second.size(), std::get<1>(*other.second.begin()));
        });
    return std::get<2>(*most->second.begin());
}

std::size_t launch_tickets::held_from(const std::string& address) const {
    const auto found = by_address_.find(address);
    std::size_t held = 0;
    if (found != by_address_.end()) {
        for (const auto& [user, tickets] : found->second) {
            held += tickets.size();
        }
    }
    return held;
}

std::string launch_tickets::issue(const launch& verified, const std::string& address,
                                  unix_seconds now) {
    std::string ticket = kernel_random_hex(32);
    std::string user = verified.issuer + '\n' + verified.subject;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Sorted by expiry, so the sweep stops at the first ticket still good; one that expires at
    // `now` itself is kept, as peek and take have it.
    while (!expiring_.empty() && std::get<0>(*expiring_.begin()) < now) {
        erase(by_ticket_.find(std::get<2>(*expiring_.begin())));
    }
    if (const auto own = by_user_.find(user);
        own != by_user_.end() && own->second.size() >= bounds_.most_per_user) {
        erase(by_ticket_.find(std::get<2>(*own->second.begin())));
    }
    // Counted after the user's own eviction, which may have freed a place here too. The bound must
    // be at least 1, as at() needs an address that holds something.
    if (held_from(address) >= bounds_.most_per_address) {
        erase(by_ticket_.find(oldest_of_most_held(by_address_.at(address))));
    }
    while (by_ticket_.size() >= bounds_.most) {
        erase(by_ticket_.find(oldest_of_most_held(by_user_)));
    }
    const std::uint64_t issued = issued_++;
    const by_time::value_type key{now + lifetime_, issued, ticket};
    expiring_.insert(key);
    by_user_[user].insert(key);
    by_address_[address][user].insert(key);
    // `user` is moved only here, after both maps above have used it as their key.
    by_ticket_.emplace(ticket,
                       waiting{verified, std::move(user), address, now + lifetime_, issued});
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
    // Moved out before erase destroys the entry; erase reads the other fields, not this one.
    launch verified = std::move(found->second.verified);
    const unix_seconds expires = found->second.expires;
    erase(found);
    if (expires < now) {
        return std::nullopt;
    }
    return verified;
}
