/*
 * Keeps pairs of texts under random keys, in a map for lookup and a queue for their age, both
 * changed under one mutex.
 */
#include "serve/course/guards/shown_once.h"

#include "files/kernel_random.h"

std::string shown_once::keep(std::string first, std::string again) {
    const std::string key = kernel_random_hex(16);
    const std::lock_guard<std::mutex> lock(mutex_);
    notices_[key] = {std::move(first), std::move(again), false};
    order_.push_back(key);
    // The 257th notice drops the oldest from both, shown or not; its key then finds nothing.
    if (order_.size() > most) {
        notices_.erase(order_.front());
        order_.pop_front();
    }
    return key;
}

std::optional<std::string> shown_once::show(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = notices_.find(key);
    if (found == notices_.end()) {
        return std::nullopt;
    }
    notice& kept = found->second;
    const bool first = !kept.shown;
    kept.shown = true;
    if (first) {
        std::string shown = std::move(kept.first);
        // A moved-from string may still hold text; clearing it makes sure that a code shown once
        // does not stay in the map.
        kept.first.clear();
        return shown;
    }
    return kept.again;
}
