/*
 * Keeps a request under a random key until it is confirmed or its time runs out; find leaves it in
 * place, take removes it, and one mutex guards the map and the order of keys.
 */
#include "serve/course/guards/asked_in_a_frame.h"

#include "files/kernel_random.h"

std::string asked_in_a_frame::keep(http_request asked, unix_seconds now) {
    asked.headers.clear(); // its cookies among them: the key stands for them
    const std::string key = kernel_random_hex(16);
    const std::lock_guard<std::mutex> lock(mutex_);
    asked_[key] = {std::move(asked), now + lifetime_};
    order_.push_back(key);
    // The oldest key may already have been taken; erasing it again then does nothing.
    if (order_.size() > most) {
        asked_.erase(order_.front());
        order_.pop_front();
    }
    return key;
}

std::optional<http_request> asked_in_a_frame::find(const std::string& key, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = asked_.find(key);
    // The last second counts: kept at 1000 with a lifetime of 600, it is found at 1600, not at
    // 1601.
    if (found == asked_.end() || now > found->second.until) {
        return std::nullopt;
    }
    return found->second.asked;
}

std::optional<http_request> asked_in_a_frame::take(const std::string& key, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = asked_.find(key);
    if (found == asked_.end()) {
        return std::nullopt;
    }
    std::optional<http_request> taken;
    if (now <= found->second.until) {
        taken = std::move(found->second.asked);
    }
    asked_.erase(found); // its key stays in order_ until it is the oldest
    return taken;
}
