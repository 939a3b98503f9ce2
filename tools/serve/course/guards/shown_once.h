#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// What an action did, for the page its POST sends the browser on to (POST,
// then 303, then GET), so that reloading that page repeats nothing: it shows
// `first` the first time, and `again` from then on. A new access code is
// shown once, never renewed by a reload.
class shown_once {
  public:
    // Keeps a notice; returns the key the page's address carries.
    std::string keep(std::string first, std::string again);
    // The notice of `key`, if this server kept one.
    std::optional<std::string> show(const std::string& key);

  private:
    struct notice {
        std::string first;
        std::string again;
        bool shown = false;
    };
    // The notices kept: the newest, enough for any instructor's tabs.
    static constexpr std::size_t most = 256;

    std::mutex mutex_;
    std::map<std::string, notice> notices_;
    std::deque<std::string> order_;
};
