#pragma once

#include "course_server.h"
#include "footing_in_process.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

// The limits of a server started as a process of its own: its settings'
// defaults, which a process takes no others of.
inline constexpr course_limits served_limits{};

// Limits on guessing small enough to use up in a few requests, each beside
// the next as the course's own are: a guesser's own before the address's,
// the address's before the ID's; the instructor's own count of wrong
// tokens no larger than the address's.
inline course_limits small_sign_in_limits() {
    course_limits small;
    small.failures_per_address_and_id = 4;
    small.token_failures_per_address = 4;
    small.failures_per_address = 12;
    small.failures_per_id = 20;
    return small;
}

// A batch made from the small class list, bundled, for a course server to
// serve; its course's time zone is one hour east of UTC, with no summer
// time, so that a time shown in UTC is a fault the tests see.
class served_batch_test : public tool_workspace {
  protected:
    void make_batch(const std::string& roster) {
        students_ = make_served_batch(batch_, write("roster.csv", roster));
    }
    void SetUp() override {
        setenv("TZ", "XST-1", 1);
        tzset();
        students_ = make_served_batch(batch_, small_class_list());
    }
    std::unique_ptr<course_server> start(const std::vector<std::string>& options = {}) {
        auto server = std::make_unique<course_server>(batch_, log_, options);
        EXPECT_FALSE(server->address().empty()) << read_file(log_);
        return server;
    }
    // The same server in this process, with the course's `limits`: a test
    // that uses a limit up sets it small.
    std::unique_ptr<footing_in_process> start_with(const course_limits& limits) {
        course_settings settings;
        settings.limits = limits;
        auto server = std::make_unique<footing_in_process>(batch_, footing_bounds{}, settings);
        EXPECT_FALSE(server->address().empty());
        return server;
    }
    std::string token() const {
        const std::string text = read_file(batch_ / "instructor_token.txt");
        return text.substr(0, text.find('\n'));
    }

    std::filesystem::path batch_ = path("batch");
    std::filesystem::path log_ = path("server.log");
    std::vector<student_of_batch> students_;
};
