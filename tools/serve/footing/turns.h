#pragma once

// Turns at what the server does for its clients, taken in turn across them
// rather than in the order their bytes arrived: the arithmetic of a TLS
// handshake, an answer on a thread that serves connections, an answer on a
// thread of the answering pool (see tls_session.h and session.h, which take
// them).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace footing_parts {

// Whom a turn is for. Turns go round the groups first, then round the
// clients of a group. A server that serves one batch has one group, the
// empty one; a site that serves several names each batch's group, so that
// what one batch's strangers send costs another batch's students only their
// share.
struct turn_key {
    std::string group;
    std::string client; // as counted (client_address.h): an IPv4 address, an IPv6 /64

    bool operator<(const turn_key& other) const {
        return std::tie(group, client) < std::tie(other.group, other.client);
    }
};

// A few turns at once, so that the threads never hold more work in their
// queue than they do in a moment. The next turn goes to the group holding
// the fewest turns, and in it to the client with the fewest under way
// (turns held, and what `begun` counts), the longest waiting first among
// equals. A client with many requests under way, on however many
// connections, waits for the others' turns; one with few goes ahead of it.
class turns {
  public:
    explicit turns(std::size_t at_once) : at_once_(at_once) {}
    turns(const turns&) = delete;
    turns& operator=(const turns&) = delete;
    // What still waits holds connections, which end here, while this stands.
    ~turns() {
        drop_waiting();
    }

    // Work of `key`'s under way before it waits, counted against it: a TLS
    // handshake, from its first byte to its end (`ended`), waiting or not.
    void begun(const turn_key& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        change(key, [](client_state& client) { ++client.under_way; });
    }
    void ended(const turn_key& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        change(key, [](client_state& client) { --client.under_way; });
    }
    // `go` is called once a turn is `key`'s, on this thread or on the one
    // that gives a turn back; it gives it back with `give_back`.
    void wait(const turn_key& key, std::function<void()> go) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const std::uint64_t order = ++last_order_;
            change(key, [&](client_state& client) {
                client.waiting.emplace_back(order, std::move(go));
            });
        }
        hand_out();
    }
    void give_back(const turn_key& key) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --groups_[key.group].held;
            change(key, [](client_state& client) { --client.held; });
            --out_;
        }
        hand_out();
    }
    void drop_waiting() {
        std::vector<std::function<void()>> dropped;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [name, group] : groups_) {
                group.ready.clear();
                for (auto& [client, state] : group.clients) {
                    for (auto& [order, go] : state.waiting) {
                        dropped.push_back(std::move(go));
                    }
                    state.waiting.clear();
                }
            }
        }
    }

  private:
    struct client_state {
        std::size_t under_way = 0;
        std::size_t held = 0;
        std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting;
    };
    // A client that waits, in the order its turn comes in its group: its
    // count under way, the order of its longest waiting, its name.
    using ready_client = std::tuple<std::size_t, std::uint64_t, std::string>;
    struct group_state {
        std::size_t held = 0;
        std::map<std::string, client_state> clients;
        std::set<ready_client> ready;
    };

    static ready_client ready_of(const std::string& name, const client_state& client) {
        return {client.under_way + client.held, client.waiting.front().first, name};
    }

    // `key`'s state changed by `change_it`, and its place in the turns with
    // it; a client and a group with nothing left are forgotten.
    template <class Change> void change(const turn_key& key, Change&& change_it) {
        group_state& group = groups_[key.group];
        client_state& client = group.clients[key.client];
        if (!client.waiting.empty()) {
            group.ready.erase(ready_of(key.client, client));
        }
        change_it(client);
        if (!client.waiting.empty()) {
            group.ready.insert(ready_of(key.client, client));
        } else if (client.under_way == 0 && client.held == 0) {
            group.clients.erase(key.client);
            if (group.clients.empty()) {
                groups_.erase(key.group);
            }
        }
    }

    void hand_out() {
        for (;;) {
            std::function<void()> go;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (out_ >= at_once_) {
                    return;
                }
                // Groups are few (a site's batches): looked through each time.
                auto next = groups_.end();
                for (auto each = groups_.begin(); each != groups_.end(); ++each) {
                    if (!each->second.ready.empty() &&
                        (next == groups_.end() ||
                         std::make_pair(each->second.held, *each->second.ready.begin()) <
                             std::make_pair(next->second.held, *next->second.ready.begin()))) {
                        next = each;
                    }
                }
                if (next == groups_.end()) {
                    return;
                }
                const turn_key key{next->first, std::get<2>(*next->second.ready.begin())};
                ++next->second.held;
                change(key, [&](client_state& client) {
                    go = std::move(client.waiting.front().second);
                    client.waiting.pop_front();
                    ++client.held;
                });
                ++out_;
            }
            go();
        }
    }

    std::mutex mutex_;
    const std::size_t at_once_;
    std::size_t out_ = 0;
    std::uint64_t last_order_ = 0;
    std::map<std::string, group_state> groups_;
};

} // namespace footing_parts
