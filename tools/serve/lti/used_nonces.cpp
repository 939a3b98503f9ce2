#include "serve/lti/used_nonces.h"

bool used_nonces::first_use(const std::string& nonce, unix_seconds expires, unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto forget_first = [this] {
        expiring_.erase(by_time_.begin()->second);
        by_time_.erase(by_time_.begin());
    };
    while (!by_time_.empty() && by_time_.begin()->first < now) {
        forget_first();
    }
    if (expiring_.count(nonce) != 0) {
        return false;
    }
    while (!by_time_.empty() && by_time_.size() >= most_) {
        forget_first();
    }
    expiring_.emplace(nonce, expires);
    by_time_.emplace(expires, nonce);
    return true;
}
