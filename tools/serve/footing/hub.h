#pragma once

// What the footing's connections share: the listener (footing.cpp) makes
// it, each session (session.h) is counted in it.
#include "serve/footing/bounds.h"
#include "serve/footing/footing.h"
#include "serve/footing/made_body.h"
#include "serve/footing/turns.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace footing_parts {

namespace net = boost::asio;

class connection_base {
  public:
    virtual ~connection_base() = default;
    // At a stop: ends the connection unless a request is under way on it.
    virtual void stop_if_idle() = 0;
    // Ends the connection, idle between two requests, to make room for a
    // newer one of its address (see hub::admit).
    virtual void end_idle() = 0;
};

// What every connection shares: the bounds on their number, the threads that
// answer, and whether the server is stopping. Counted under a mutex, for a
// connection may end on an answering thread.
class hub {
  public:
    hub(const site& served, const footing_bounds& limits, std::size_t most)
        : what(served), bounds(limits), most_(most) {}

    // A place for one more connection from `address`, or none. A local
    // proxy speaks for the whole class and is bounded by the total alone.
    // An address at its bound makes room by ending its connection idle the
    // longest between two requests: a neighbour behind the same NAT who
    // holds them all keeps no classmate out, only what it has under way.
    bool admit(const std::string& address, bool local_proxy) {
        std::shared_ptr<connection_base> ended;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            address_state& from_there = per_address_[address];
            if (!local_proxy && from_there.count >= bounds.connections_per_address &&
                !from_there.idle.empty()) {
                const auto oldest = from_there.idle.begin();
                open_connection& evicted = open_.at(oldest->second);
                evicted.idle = 0;
                evicted.evicted = true;
                ended = evicted.one.lock();
                from_there.idle.erase(oldest);
                --from_there.count;
            }
            if (total_ >= most_ ||
                (!local_proxy && from_there.count >= bounds.connections_per_address)) {
                if (from_there.count == 0) {
                    per_address_.erase(address);
                }
                return false;
            }
            ++from_there.count;
            ++total_;
        }
        if (ended) {
            ended->end_idle();
        }
        return true;
    }
    std::size_t enter(const std::shared_ptr<connection_base>& one, const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.emplace(++last_number_, open_connection{one, address});
        return last_number_;
    }
    void leave(std::size_t number, const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = open_.find(number);
        const bool evicted = found != open_.end() && found->second.evicted;
        if (found != open_.end()) {
            if (found->second.idle != 0) {
                per_address_[address].idle.erase(found->second.idle);
            }
            open_.erase(found);
        }
        // An evicted connection's place was given to another already.
        if (!evicted && --per_address_[address].count == 0) {
            per_address_.erase(address);
        }
        --total_;
        if (total_ == 0 && stopping && running_) {
            io.stop();
        }
    }
    // Connection `number` waits between two requests (or for its first).
    void idle(std::size_t number) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_connection& one = open_.at(number);
        if (!one.evicted) {
            one.idle = ++last_idle_;
            per_address_[one.address].idle.emplace(one.idle, number);
        }
    }
    // Its next request has begun; false if it was ended for another's room
    // first, and should close.
    bool busy(std::size_t number) {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_connection& one = open_.at(number);
        if (one.idle != 0) {
            per_address_[one.address].idle.erase(one.idle);
            one.idle = 0;
        }
        return !one.evicted;
    }
    // Whether `address` may start one more TLS handshake now.
    bool may_shake_hands(const std::string& address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (handshakes_.size() > 4 * bounds.connections) {
            for (auto each = handshakes_.begin(); each != handshakes_.end();) {
                each = now - each->second.first >= bounds.handshake_window ? handshakes_.erase(each)
                                                                           : std::next(each);
            }
        }
        auto& [window_start, count] = handshakes_[address];
        if (now - window_start >= bounds.handshake_window) {
            window_start = now;
            count = 0;
        }
        return ++count <= bounds.handshakes_per_address;
    }
    // A body made while it is sent, to give up if the server stops first.
    void made_begun(const std::shared_ptr<made_body>& body) {
        const std::lock_guard<std::mutex> lock(mutex_);
        made_.erase(
            std::remove_if(made_.begin(), made_.end(),
                           [](const std::weak_ptr<made_body>& one) { return one.expired(); }),
            made_.end());
        made_.push_back(body);
    }
    // Once the server has stopped: connections that end now, as their last
    // handlers are destroyed, stop nothing, and the bodies still being made
    // are given up, so that their makers, which wait for a sender no longer
    // there, leave the answering threads.
    void finished() {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        for (const std::weak_ptr<made_body>& one : made_) {
            if (const std::shared_ptr<made_body> body = one.lock()) {
                body->abandon();
            }
        }
    }
    void stop_idle_connections() {
        std::vector<std::shared_ptr<connection_base>> open;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [number, one] : open_) {
                if (auto alive = one.one.lock()) {
                    open.push_back(std::move(alive));
                }
            }
            if (total_ == 0) {
                io.stop();
            }
        }
        for (const auto& one : open) {
            one->stop_if_idle();
        }
    }

    const site& what;
    const footing_bounds bounds;
    std::optional<net::ssl::context> tls;
    std::atomic<bool> stopping{false};

  private:
    struct open_connection {
        std::weak_ptr<connection_base> one;
        std::string address;    // as counted
        std::uint64_t idle = 0; // since when, in the order of idling; 0: busy
        bool evicted = false;
    };
    struct address_state {
        std::size_t count = 0;
        std::map<std::uint64_t, std::size_t> idle; // the connections idle, oldest first
    };
    std::mutex mutex_;
    std::size_t most_;
    std::size_t total_ = 0;
    std::map<std::string, address_state> per_address_;
    std::map<std::size_t, open_connection> open_;
    std::uint64_t last_idle_ = 0;
    std::vector<std::weak_ptr<made_body>> made_;
    // Per address: the start of its window of handshakes, and their count.
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::size_t>>
        handshakes_;
    std::size_t last_number_ = 0;
    bool running_ = true;

  public:
    // Last: destroyed first, while the counts above still stand.
    net::io_context io{1};
    net::thread_pool answering{bounds.answering_threads};
    net::thread_pool tls_serving{bounds.tls_threads};
    // After the threads: the work still waiting ends before them.
    turns handshakes{bounds.handshakes_at_once};
    // The thread that serves the plain connections, and those that serve
    // the TLS ones, answer one request at a time each, in turns: between two
    // answers every connection's bytes are read, and what they bring waits
    // for its client's turn.
    turns serving{1};
    turns tls_serving_turns{bounds.tls_threads};
    turns answering_turns{bounds.answering_threads};
};

} // namespace footing_parts
