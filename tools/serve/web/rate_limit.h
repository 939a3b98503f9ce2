#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// At most `most` events per key within any `window`: sign-in failures per
// address and student ID, hand-ins per student. Safe from many threads.
class rate_limit {
  public:
    using clock = std::chrono::steady_clock;

    // `now` tells the time: the steady clock, or a test's.
    rate_limit(std::size_t most, std::chrono::seconds window,
               std::function<clock::time_point()> now = clock::now)
        : most_(most), window_(window), now_(std::move(now)) {}

    // The seconds `key` must wait before its next event, 0 when it may go on.
    long long wait_for(const std::string& key);
    void count(const std::string& key);
    // Counts an event of `key` if it may have one, in one step, so that
    // events sent together cannot all pass before the first is counted; the
    // wait, as wait_for, otherwise.
    long long take(const std::string& key);
    // Takes back the last event taken for `key`: one that did not happen.
    void give_back(const std::string& key);
    // The events `key` may have before it must wait.
    std::size_t left(const std::string& key);
    // Forgets the events of each key that `which` picks: a lock lifted.
    void forget(const std::function<bool(const std::string&)>& which);
    // Each key that `which` picks and that must wait now, with its wait in
    // seconds: the locks that hold, for the instructor to see.
    std::map<std::string, long long> held(const std::function<bool(const std::string&)>& which);

  private:
    long long wait_locked(const std::string& key, clock::time_point now);
    void count_locked(const std::string& key, clock::time_point now);
    void forget_old(clock::time_point now);

    std::size_t most_;
    std::chrono::seconds window_;
    std::function<clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, std::deque<clock::time_point>> events_;
    std::size_t counted_ = 0;
};
