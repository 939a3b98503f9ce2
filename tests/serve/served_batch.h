#pragma once

#include "course_server.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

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
    std::string token() const {
        const std::string text = read_file(batch_ / "instructor_token.txt");
        return text.substr(0, text.find('\n'));
    }

    std::filesystem::path batch_ = path("batch");
    std::filesystem::path log_ = path("server.log");
    std::vector<student_of_batch> students_;
};
