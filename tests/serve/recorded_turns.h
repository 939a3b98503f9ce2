#pragma once

#include "serve/footing/client_address.h"
#include "serve/footing/turns.h"

#include <cstddef>
#include <string>
#include <vector>

// The footing's turns as their tests hand them out and give them back, with
// no clock and no threads: the order alone is asserted.

// The turn key of a client at `address`, in `group`.
inline footing_parts::turn_key of(const std::string& address, const std::string& group = "") {
    return {group, counted_address(boost::asio::ip::make_address(address))};
}

// Turns whose every `go` writes down whose turn began; `give_back` ends
// the oldest turn still held.
struct recorded {
    explicit recorded(std::size_t at_once) : all(at_once) {}
    void wait(const footing_parts::turn_key& key, const std::string& what) {
        all.wait(key, [this, key, what] {
            began.push_back(what);
            held.push_back(key);
        });
    }
    void give_back() {
        const footing_parts::turn_key key = held.front();
        held.erase(held.begin());
        all.give_back(key);
    }
    // Gives back every turn held, and each that then begins, oldest first.
    void give_back_all() {
        while (!held.empty()) {
            give_back();
        }
    }
    footing_parts::turns all;
    std::vector<std::string> began;
    std::vector<footing_parts::turn_key> held;
};
