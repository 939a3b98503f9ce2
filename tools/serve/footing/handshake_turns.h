#pragma once

// Turns at the arithmetic of a TLS handshake (see connection.h, which takes
// them, and footing.cpp, whose TLS context lets a ClientHello be answered
// only in a turn).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace footing_parts {

// A few turns at once, so that the threads that serve TLS never hold more
// handshakes' arithmetic in their queue than they do in a moment; the next
// turn goes to the address with the fewest handshakes under way, the
// longest waiting first among equals. A host that floods waits behind the
// class, however many it queued before them.
class handshake_turns {
  public:
    explicit handshake_turns(std::size_t at_once) : at_once_(at_once) {}
    handshake_turns(const handshake_turns&) = delete;
    handshake_turns& operator=(const handshake_turns&) = delete;
    // What still waits holds connections, which end here, while this stands.
    ~handshake_turns() {
        drop_waiting();
    }

    // A handshake from `address` is under way, from its first byte to its
    // end (`ended`), waiting for its turn or not.
    void begun(const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++addresses_[address].under_way;
    }
    void ended(const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = addresses_.find(address);
        if (found != addresses_.end() && --found->second.under_way == 0 &&
            found->second.waiting.empty()) {
            addresses_.erase(found);
        }
    }
    // `go` is called once a turn is its, on this thread or on the one that
    // gives a turn back; it gives it back with `give_back`.
    void wait(const std::string& address, std::function<void()> go) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            addresses_[address].waiting.emplace_back(++last_order_, std::move(go));
        }
        hand_out();
    }
    void give_back() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --out_;
        }
        hand_out();
    }
    void drop_waiting() {
        std::vector<std::function<void()>> dropped;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [address, state] : addresses_) {
                for (auto& [order, go] : state.waiting) {
                    dropped.push_back(std::move(go));
                }
                state.waiting.clear();
            }
        }
    }

  private:
    struct address_state {
        std::size_t under_way = 0;
        std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting;
    };

    void hand_out() {
        for (;;) {
            std::function<void()> go;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (out_ >= at_once_) {
                    return;
                }
                auto next = addresses_.end();
                for (auto each = addresses_.begin(); each != addresses_.end(); ++each) {
                    const address_state& state = each->second;
                    if (!state.waiting.empty() &&
                        (next == addresses_.end() ||
                         std::make_pair(state.under_way, state.waiting.front().first) <
                             std::make_pair(next->second.under_way,
                                            next->second.waiting.front().first))) {
                        next = each;
                    }
                }
                if (next == addresses_.end()) {
                    return;
                }
                go = std::move(next->second.waiting.front().second);
                next->second.waiting.pop_front();
                ++out_;
            }
            go();
        }
    }

    std::mutex mutex_;
    const std::size_t at_once_;
    std::size_t out_ = 0;
    std::uint64_t last_order_ = 0;
    std::map<std::string, address_state> addresses_;
};

} // namespace footing_parts
