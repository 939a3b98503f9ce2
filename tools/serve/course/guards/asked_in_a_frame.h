#pragma once

#include "base/course_time.h"
#include "serve/site/site.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The instructor's actions asked for inside an LMS's frame, each kept until
// it is confirmed in a window of its own: a page of the LMS around the frame
// could have placed the button under the instructor's pointer, and a window
// of its own is one that no page frames. Each is kept under a random key,
// which only the frame's own page is given, for one confirmation within
// `lifetime` seconds (the limits' framed_action_lifetime_seconds).
class asked_in_a_frame {
  public:
    explicit asked_in_a_frame(std::int64_t lifetime) : lifetime_(lifetime) {}
    // Keeps `asked`, the action's request (its path and form, not its
    // headers), asked at `now`; returns its key.
    std::string keep(http_request asked, unix_seconds now);
    // The action kept under `key`, still waiting at `now`; `take` ends its
    // wait, so that it is done once.
    std::optional<http_request> find(const std::string& key, unix_seconds now);
    std::optional<http_request> take(const std::string& key, unix_seconds now);

  private:
    struct kept {
        http_request asked;
        unix_seconds until;
    };
    // The newest, enough for any instructor's tabs.
    static constexpr std::size_t most = 256;

    const std::int64_t lifetime_;
    std::mutex mutex_;
    std::map<std::string, kept> asked_;
    std::deque<std::string> order_;
};
