// The instructor's actions asked inside an LMS's frame wait for their
// confirmation: each once, until the end of its lifetime, and no more of
// them than the newest 256, however many a page asks for.
#include "serve/course/guards/asked_in_a_frame.h"

#include "serve/course/base/limits.h"

#include <gtest/gtest.h>

namespace {

// The course's own lifetime of an action kept.
constexpr std::int64_t lifetime = course_limits{}.framed_action_lifetime_seconds;

// The session cookie and the form token are there so that a case can tell dropped headers from a
// kept body.
http_request action(const std::string& path) {
    http_request made;
    made.method = "POST";
    made.path = path;
    made.headers = {{"cookie", "login_gate_session=secret"}};
    made.body = "form_token=t";
    return made;
}

TEST(asked_in_a_frame_test, keeps_each_action_once_until_its_time_ends) {
    const unix_seconds asked_at = 1000;
    // The end is inclusive: an action kept at 1000 is still found at 1000 + lifetime, and no
    // longer one second after.
    const unix_seconds last = asked_at + lifetime;
    const struct {
        const char* name;
        unix_seconds at;
        bool found;
    } cases[] = {
        {"at once", asked_at, true},
        {"at the end of its lifetime", last, true},
        {"a second later", last + 1, false},
        {"a day later", last + 24 * 60 * 60, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A store for each case, since take() below empties it.
        asked_in_a_frame kept(lifetime);
        const std::string key = kept.keep(action("/instructor/students/1/renew-code"), asked_at);
        // find() leaves the action in place, so take() at the same time must agree with it.
        const std::optional<http_request> found = kept.find(key, each.at);
        EXPECT_EQ(found.has_value(), each.found);
        if (found) {
            EXPECT_EQ(found->path, "/instructor/students/1/renew-code");
            EXPECT_EQ(found->body, "form_token=t");
            EXPECT_TRUE(found->headers.empty()) << "its cookies are not kept";
        }
        EXPECT_EQ(kept.take(key, each.at).has_value(), each.found);
        // Asked at a time within the lifetime, so expiry cannot explain the miss; in the late
        // cases, the late lookups must have removed the action for good.
        EXPECT_FALSE(kept.take(key, asked_at)) << "taken once";
        EXPECT_FALSE(kept.find(key, asked_at)) << "gone once taken";
    }
}

TEST(asked_in_a_frame_test, keeps_the_newest_256) {
    asked_in_a_frame kept(lifetime);
    std::vector<std::string> keys;
    // One more than the bound: key 0 goes, keys 1 to 256 stay. All share the time 1000, so the
    // order of keeping decides which is oldest.
    for (int i = 0; i < 257; ++i) {
        keys.push_back(
            kept.keep(action("/instructor/students/" + std::to_string(i) + "/extend"), 1000));
    }
    EXPECT_FALSE(kept.find(keys[0], 1000)) << "the oldest made room";
    for (std::size_t i = 1; i < keys.size(); ++i) {
        ASSERT_TRUE(kept.find(keys[i], 1000)) << i;
    }
    EXPECT_NE(keys[1], keys[2]);
}

} // namespace
