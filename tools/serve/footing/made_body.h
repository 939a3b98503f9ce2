#pragma once

// A body made on a thread of the answering pool while a thread that serves
// connections sends it, which never waits for its maker: the maker puts
// pieces in, and waits while `held` bytes wait to be sent; the sender takes
// what is ready, and is woken once there is more (see answer_writer.h).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace footing_parts {

class made_body {
  public:
    // `wake` is called, on the maker's thread, once there is more to take
    // after a take that found nothing.
    made_body(std::size_t held, std::function<void()> wake) : held_(held), wake_(std::move(wake)) {}

    // The maker's side. False once the sender has gone: the maker stops.
    bool put(std::string_view piece) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] { return gone_ || ready_.size() < held_; });
            if (gone_) {
                return false;
            }
            ready_.append(piece);
            if (!sender_waits_) {
                return true;
            }
            sender_waits_ = false;
        }
        wake_();
        return true;
    }
    // `whole`: false when its maker failed, and the body is cut short.
    void end(bool whole) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            whole_ = whole;
            if (!sender_waits_) {
                return;
            }
            sender_waits_ = false;
        }
        wake_();
    }

    // The sender's side: what is ready, and whether the body has ended after
    // it. Nothing ready and no end: `wake` is called once there is.
    struct taken {
        std::string bytes;
        bool ended = false;
        bool whole = false;
    };
    taken take() {
        taken out;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            out.bytes.swap(ready_);
            out.ended = ended_;
            out.whole = whole_;
            sender_waits_ = out.bytes.empty() && !ended_;
        }
        room_.notify_all();
        return out;
    }
    // The client has gone, or the server stops: the maker's next put fails.
    void abandon() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            gone_ = true;
        }
        room_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable room_;
    const std::size_t held_;
    const std::function<void()> wake_;
    std::string ready_;
    bool sender_waits_ = false;
    bool ended_ = false;
    bool whole_ = false;
    bool gone_ = false;
};

} // namespace footing_parts
