/*
 * Keeps the times of each key's events, oldest first, and works out waits from them. The public
 * methods hold the mutex throughout; wait_locked, count_locked and forget_old expect it held and
 * must not take it again. Expired times go when a key's wait is worked out, and whole stale keys
 * in an occasional sweep.
 */
#include "serve/web/rate_limit.h"

namespace {

long long seconds_until(rate_limit::clock::time_point later, rate_limit::clock::time_point now) {
    // Rounded up, so 1.2 seconds left gives 2, and never below 1, because 0 means the key may go
    // on.
    const auto left = std::chrono::ceil<std::chrono::seconds>(later - now).count();
    return left < 1 ? 1 : left;
}

} // namespace

long long rate_limit::wait_for(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return wait_locked(key, now_());
}

void rate_limit::count(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    count_locked(key, now_());
}

long long rate_limit::take(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const clock::time_point now = now_();
    const long long wait = wait_locked(key, now);
    if (wait == 0) {
        count_locked(key, now);
    }
    return wait;
}

void rate_limit::give_back(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = events_.find(key);
    if (found != events_.end() && !found->second.empty()) {
        // The newest time goes; a queue left empty stays until a sweep or forget.
        found->second.pop_back();
    }
}

std::size_t rate_limit::left(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // This call also drops expired times, so below fewer than most_ remain and the subtraction
    // cannot wrap: 2 recent events of 5 leave 3.
    if (wait_locked(key, now_()) > 0) {
        return 0;
    }
    const auto found = events_.find(key);
    return found == events_.end() ? most_ : most_ - found->second.size();
}

void rate_limit::forget(const std::function<bool(const std::string&)>& which) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto each = events_.begin(); each != events_.end();) {
        // `which` runs under the mutex, so it must not call back into this object.
        each = which(each->first) ? events_.erase(each) : std::next(each);
    }
}

std::map<std::string, long long>
rate_limit::held(const std::function<bool(const std::string&)>& which) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const clock::time_point now = now_();
    std::map<std::string, long long> found;
    for (const auto& [key, times] : events_) {
        if (which(key)) {
            // wait_locked may shorten a key's queue but adds or erases no key, so the loop's
            // iterator stays valid.
            if (const long long wait = wait_locked(key, now); wait > 0) {
                found.emplace(key, wait);
            }
        }
    }
    return found;
}

long long rate_limit::wait_locked(const std::string& key, clock::time_point now) {
    const auto found = events_.find(key);
    if (found == events_.end()) {
        return 0;
    }
    std::deque<clock::time_point>& times = found->second;
    // An event exactly one window old no longer counts. With 3 per 60 seconds and events at 0, 10
    // and 20, the wait at 30 is 30 seconds, and at 60 it is 0.
    while (!times.empty() && times.front() + window_ <= now) {
        times.pop_front();
    }
    return times.size() < most_ ? 0 : seconds_until(times.front() + window_, now);
}

void rate_limit::count_locked(const std::string& key, clock::time_point now) {
    // Keys of addresses that sent garbage once would otherwise pile up.
    if (++counted_ % 1024 == 0) {
        // The sweep visits every key, so it runs on one count in 1024.
        forget_old(now);
    }
    events_[key].push_back(now);
}

void rate_limit::forget_old(clock::time_point now) {
    for (auto each = events_.begin(); each != events_.end();) {
        // The last time is the newest: once it has expired, all have. The empty test comes first,
        // as back() needs an element.
        if (each->second.empty() || each->second.back() + window_ <= now) {
            each = events_.erase(each);
        } else {
            ++each;
        }
    }
}
