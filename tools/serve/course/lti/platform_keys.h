#pragma once

#include "course_time.h"
#include "serve/site.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

// The platforms' public key sets, fetched from their keyset URLs and kept:
// a launch costs no fetch, and a key the set lacks (a platform that rotated
// its keys) fetches it again, but not within a minute of the last time that
// happened; a fetch that failed is tried again after a minute too. Launches
// with made-up key IDs cost a platform one fetch a minute at most.
class platform_keys {
  public:
    using sender = std::function<outbound_answer(const outbound_request&)>;
    explicit platform_keys(sender send) : send_(std::move(send)) {}

    // The key set of `keyset_url`, fetched if none is kept or `again` (and
    // the last fetch was a minute ago or more); empty with `failure` set when
    // it cannot be had.
    std::string key_set(const std::string& keyset_url, bool again, unix_seconds now,
                        std::string& failure);

  private:
    struct kept {
        std::string key_set; // empty when the fetch failed
        std::string failure;
        unix_seconds fetched;
        bool fetched_again; // for a key the set lacked
    };
    sender send_;
    std::mutex mutex_;
    std::map<std::string, kept> by_url_;
};
