#pragma once

#include "base/course_time.h"
#include "serve/lti/limits.h"
#include "serve/site/site.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// The platforms' public key sets, fetched from their keyset URLs and kept:
// a launch costs no fetch, and a key the set lacks (a platform that rotated
// its keys) fetches it again, but not within a minute of the last time that
// happened; a fetch that failed is tried again after a minute too. Launches
// with made-up key IDs cost a platform one fetch a minute at most, and a
// refetch that fails keeps the keys known. One fetch of a set at a time,
// which every launch that needs it waits for; at most `most_waiting`
// launches wait at once, on the threads that also answer students.
class platform_keys {
  public:
    using sender = std::function<outbound_answer(const outbound_request&)>;
    // `refetch_after`: seconds a fetch holds off the next of the same set.
    platform_keys(sender send, std::size_t most_waiting,
                  unix_seconds refetch_after = lti_limits{}.key_refetch_after)
        : send_(std::move(send)), most_waiting_(most_waiting), refetch_after_(refetch_after) {}

    struct found {
        std::string key_set; // empty when none can be had
        std::string failure; // of the last fetch, when it failed
        bool busy = false;   // too many launches wait already: none was fetched
    };
    // The key set of `keyset_url`, fetched if none is kept or `again` (and
    // the last fetch was a minute ago or more).
    found key_set(const std::string& keyset_url, bool again, unix_seconds now);

  private:
    struct kept {
        std::string key_set; // empty until a fetch succeeds
        std::string failure;
        unix_seconds fetched = 0;
        bool fetched_again = false; // for a key the set lacked
        bool fetching = false;
    };
    sender send_;
    std::size_t most_waiting_;
    unix_seconds refetch_after_;
    std::mutex mutex_;
    std::condition_variable fetched_;
    std::size_t waiting_ = 0; // launches in a fetch or waiting for one
    std::map<std::string, kept> by_url_;
};
