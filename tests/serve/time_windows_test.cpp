// The limits' windows and the sessions' lifetime, on a clock the test turns:
// a count made outside its window no longer holds anyone off, and a session
// past its lifetime signs nobody in.
#include "serve/course/store/store.h"
#include "serve/web/rate_limit.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Pins the moment a rate limit lets go and a session expires, at one second either side. The limit
// reads its time from a clock object that moves when a test advances it, so fifteen minutes pass
// without waiting. The session test needs no clock: the store is given the time with each call.
class turned_clock {
  public:
    rate_limit::clock::time_point operator()() const {
        return now_;
    }
    void advance(rate_limit::clock::duration by) {
        now_ += by;
    }

  private:
    rate_limit::clock::time_point now_{};
};

TEST(rate_limit, holds_a_key_off_until_its_oldest_event_leaves_the_window) {
    turned_clock clock;
    // The lambda captures the clock by reference, so each later advance() is seen by the limit; a
    // copy would stay at the start.
    rate_limit limit(3, minutes(15), [&clock] { return clock(); });
    const struct {
        const char* step;
        seconds after; // since the step before
        bool counts;
        long long wait; // then, for "guesser"
    } steps[] = {
        {"the first of three", seconds(0), true, 0},
        {"the second", minutes(5), true, 0},
        {"the third: the limit", minutes(5), true, 5 * 60},
        {"a second before the first leaves", seconds(5 * 60 - 1), false, 1},
        {"as the first leaves", seconds(1), false, 0},
        {"counted again: the second is now the oldest", seconds(0), true, 5 * 60},
        {"past the whole window", minutes(15), false, 0},
    };
    // Steps build on each other. Counts at minutes 0, 5 and 10 fill the limit, so at 10 the wait
    // is 15 - 10 = 5 minutes. At 15 the first has left and a new count is made; the oldest is then
    // that of minute 5, which leaves at 20.
    for (const auto& each : steps) {
        SCOPED_TRACE(each.step);
        clock.advance(each.after);
        if (each.counts) {
            limit.count("guesser");
        }
        EXPECT_EQ(limit.wait_for("guesser"), each.wait);
        EXPECT_EQ(limit.wait_for("student"), 0) << "another key is held off by nothing";
    }
}

// take and give_back as a hand-in uses them, on a limit of 2 in 15 minutes:
// a refused try counts for nothing, and what is given back is the event just
// taken, so that the oldest still decides when the key may go on.
TEST(rate_limit, counts_no_refused_try_and_gives_back_the_last_event_taken) {
    turned_clock clock;
    rate_limit limit(2, minutes(15), [&clock] { return clock(); });
    const struct {
        const char* step;
        seconds after;    // since the step before
        bool given_back;  // else taken
        long long answer; // take's: 0 when taken
        long long wait;   // then
    } steps[] = {
        {"the first", seconds(0), false, 0, 0},
        {"the second: the limit", minutes(10), false, 0, 5 * 60},
        {"given back: it did not happen", seconds(0), true, 0, 0},
        {"taken again: the first still the oldest", seconds(0), false, 0, 5 * 60},
        {"refused", minutes(1), false, 4 * 60, 4 * 60},
        {"refused again", minutes(3), false, 60, 60},
        {"the first leaves: taken, not held off by the refused", minutes(1), false, 0, 10 * 60},
    };
    for (const auto& each : steps) {
        SCOPED_TRACE(each.step);
        clock.advance(each.after);
        if (each.given_back) {
            limit.give_back("student");
        } else {
            EXPECT_EQ(limit.take("student"), each.answer);
        }
        EXPECT_EQ(limit.wait_for("student"), each.wait);
    }
}

// Every 1024th event, the keys whose events have all left the window are
// let go; a key still held off, or with events still counted, is kept whole.
TEST(rate_limit, letting_go_of_old_keys_keeps_those_whose_events_still_count) {
    turned_clock clock;
    rate_limit limit(3, minutes(15), [&clock] { return clock(); });
    const struct {
        const char* key;
        std::vector<minutes> counted_at; // since the start
        long long wait;                  // at 16 minutes, after the keys are let go
        std::size_t left;
    } keys[] = {
        {"held off", {minutes(10), minutes(11), minutes(12)}, 9 * 60, 0},
        {"its oldest gone, its newest still counted", {minutes(0), minutes(14)}, 0, 2},
        {"every event gone", {minutes(0), minutes(1)}, 0, 3},
    };
    for (minutes at{0}; at <= minutes(14); ++at) {
        clock = turned_clock();
        clock.advance(at);
        for (const auto& each : keys) {
            for (const minutes counted : each.counted_at) {
                if (counted == at) {
                    limit.count(each.key);
                }
            }
        }
    }
    clock = turned_clock();
    clock.advance(minutes(16));
    for (int i = 0; i < 1024; ++i) {
        limit.count("another " + std::to_string(i));
    }
    for (const auto& each : keys) {
        SCOPED_TRACE(each.key);
        EXPECT_EQ(limit.wait_for(each.key), each.wait);
        EXPECT_EQ(limit.left(each.key), each.left);
    }
}

class session_lifetime : public tool_workspace {};

TEST_F(session_lifetime, signs_in_until_the_session_expires_and_not_after) {
    course_store database(path("course.sqlite"));
    const std::int64_t now = 1'800'000'000;
    database.sessions().add("digest", {"20270001", "credential", "form"}, now + 60);
    const struct {
        const char* when;
        std::int64_t at;
        bool signed_in;
    } moments[] = {
        {"now", now, true},
        {"a second before it expires", now + 59, true},
        {"as it expires", now + 60, false},
        {"a day later", now + 86400, false},
    };
    for (const auto& each : moments) {
        SCOPED_TRACE(each.when);
        const std::optional<session> found = database.sessions().of("digest", each.at);
        ASSERT_EQ(found.has_value(), each.signed_in);
        if (found) {
            EXPECT_EQ(found->student_id, "20270001");
            EXPECT_EQ(found->form_token, "form");
        }
    }
    EXPECT_FALSE(database.sessions().of("another digest", now).has_value());
}

} // namespace
