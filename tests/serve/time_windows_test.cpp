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

class session_lifetime : public tool_workspace {};

TEST_F(session_lifetime, signs_in_until_the_session_expires_and_not_after) {
    course_store database(path("course.sqlite"));
    const std::int64_t now = 1'800'000'000;
    database.add_session("digest", {"20270001", "credential", "form"}, now + 60, "127.0.0.1");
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
        const std::optional<session> found = database.session_of("digest", each.at);
        ASSERT_EQ(found.has_value(), each.signed_in);
        if (found) {
            EXPECT_EQ(found->student_id, "20270001");
            EXPECT_EQ(found->form_token, "form");
        }
    }
    EXPECT_FALSE(database.session_of("another digest", now).has_value());
}

} // namespace
