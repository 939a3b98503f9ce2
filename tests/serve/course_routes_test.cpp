// The course as plain functions from requests to answers, without a socket:
// every route of its table, which of them may wait for the disk, and what
// each answers a request with no session.
#include "course_server.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class course_routes : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(
            batch_, write("roster.csv", read_file(fs::path(LOGIN_GATE_SOURCE_DIR) /
                                                  "tests/params/small_roster.csv")));
    }
    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
};

http_request request(std::string method, std::string path,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string body = "") {
    http_request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.headers = std::move(headers);
    made.body = std::move(body);
    made.client = "192.0.2.1";
    return made;
}

std::string header_of(const http_response& response, const std::string& name) {
    for (const auto& [each, value] : response.headers) {
        if (each == name) {
            return value;
        }
    }
    return "";
}

TEST_F(course_routes, answers_each_route_and_says_which_may_wait) {
    served_course served(read_whole_batch(batch_), false, {}, "", [](const outbound_request&) {
        return outbound_answer{0, {}, {}, "no LMS in this test"};
    });
    const std::string form = "application/x-www-form-urlencoded";
    const std::string right_code =
        "student_id=" + students_[0].id + "&access_code=" + students_[0].code;
    const struct {
        const char* name;
        http_request sent;
        int status;
        const char* location; // of a 303
        bool may_wait;
    } cases[] = {
        {"the sign-in page", request("GET", "/"), 200, "", false},
        {"the sign-in page, by HEAD", request("HEAD", "/"), 200, "", false},
        {"its health", request("GET", "/health"), 200, "", false},
        {"a method no route takes", request("POST", "/"), 404, "", false},
        {"a path no route takes", request("GET", "/nowhere"), 404, "", false},
        {"another method", request("DELETE", "/student"), 404, "", false},
        {"a student's page, signed out", request("GET", "/student"), 303, "/", true},
        {"a bundle, signed out", request("GET", "/student/bundle"), 303, "/", true},
        {"a hand-in, signed out", request("POST", "/student/answers"), 401, "", true},
        {"a sign-in with the right code",
         request("POST", "/sign-in", {{"content-type", form}}, right_code), 303, "/student", true},
        {"a sign-in with a wrong one",
         request("POST", "/sign-in", {{"content-type", form}},
                 "student_id=" + students_[0].id + "&access_code=wrong"),
         200, "", true},
        {"a sign-in from another site",
         request("POST", "/sign-in", {{"content-type", form}, {"sec-fetch-site", "cross-site"}},
                 right_code),
         403, "", true},
        {"the signed-out page", request("GET", "/signed-out"), 303, "/", false},
        {"a launch's window, without its ticket", request("POST", "/lti/continue"), 400, "", true},
        {"the class, signed out", request("GET", "/instructor"), 200, "", true},
        {"the grades, signed out", request("GET", "/instructor/grades.csv"), 401, "", true},
        {"a student's record, signed out", request("GET", "/instructor/students/20270001"), 401, "",
         true},
        {"an action on it, signed out", request("POST", "/instructor/students/20270001/lift-lock"),
         401, "", true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const http_response answered = served.answer(each.sent);
        EXPECT_EQ(answered.status, each.status);
        EXPECT_EQ(header_of(answered, "Location"), each.location);
        EXPECT_EQ(served_course::may_wait(each.sent), each.may_wait);
        EXPECT_NE(header_of(answered, "Content-Security-Policy"), "") << "on every answer";
    }
}

} // namespace
