// The course as plain functions from requests to answers, without a socket:
// every route of its table, which of them may wait for the disk, and what
// each answers a request with no session.
#include "course_server.h"
#include "course_time.h"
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

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Each sign-in lock the instructor's page of a student shows while it holds,
// with the failed sign-ins that led to it; the record keeps them, a
// student's last 200, apart from their sign-ins.
TEST_F(course_routes, shows_the_instructor_each_lock_that_holds_and_records_the_failures) {
    const unix_seconds now = 1'800'000'000;
    served_course served(
        read_whole_batch(batch_), false, {}, "",
        [](const outbound_request&) {
            return outbound_answer{0, {}, {}, "no LMS in this test"};
        },
        [now] { return now; });
    const std::string form = "application/x-www-form-urlencoded";
    const auto sign_in = [&](const std::string& student_id, const std::string& code,
                             const std::string& address) {
        http_request sent = request("POST", "/sign-in", {{"content-type", form}},
                                    "student_id=" + student_id + "&access_code=" + code);
        sent.client = address;
        return served.answer(sent).status;
    };
    const std::string token = read_file(batch_ / "instructor_token.txt");
    const std::string bearer = "Bearer " + token.substr(0, token.find('\n'));
    const auto get = [&](const std::string& target) {
        return served.answer(request("GET", target, {{"Authorization", bearer}})).body;
    };
    // Three wrong codes for the first; 20, the limit, from one address for
    // the second; 20 from each of 25 addresses, 500, the ID's limit, for the
    // third, who signed in once before.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sign_in(students_[0].id, "wrong", "192.0.2.1"), 200);
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(sign_in(students_[1].id, "wrong", "192.0.2.7"), 200);
    }
    ASSERT_EQ(sign_in(students_[2].id, students_[2].code, "192.0.2.1"), 303);
    for (int host = 1; host <= 25; ++host) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(sign_in(students_[2].id, "wrong", "198.51.100." + std::to_string(host)), 200);
        }
    }
    ASSERT_EQ(sign_in("20279999", "wrong", "192.0.2.1"), 200) << "an ID not in the batch";
    const std::string by_id = "Signing in is locked for this ID, from every browser it has not "
                              "signed in from, for 15 more minutes: too many failed sign-ins "
                              "from many addresses.";
    const std::string at_address = "Signing in is locked for this ID from ";
    const struct {
        const char* name;
        const student_of_batch& student;
        std::vector<std::string> lines; // shown, each once
        std::size_t at_one_address;     // locks of the ID from one address
        std::size_t tries;              // rows of failed sign-ins shown
    } cases[] = {
        {"no lock", students_[0], {}, 0, 0},
        {"locked at one address",
         students_[1],
         {at_address + "192.0.2.7, for 15 more minutes: too many failed sign-ins from there.",
          "<h2>Failed sign-ins in the last 15 minutes</h2>",
          "<p>20 failed sign-ins, newest first.</p>"},
         1,
         20},
        {"locked by the ID from many addresses",
         students_[2],
         {by_id, at_address + "198.51.100.25, for 15 more minutes",
          "<p>200 failed sign-ins, the last kept of them, newest first.</p>"},
         25,
         200},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string page = get("/instructor/students/" + each.student.id);
        for (const std::string& line : each.lines) {
            EXPECT_EQ(count_of(page, line), 1U) << line << "\n" << page;
        }
        EXPECT_EQ(count_of(page, by_id), each.lines.empty() || each.at_one_address == 1 ? 0U : 1U);
        EXPECT_EQ(count_of(page, at_address), each.at_one_address);
        EXPECT_EQ(count_of(page, "<td>" + page_time_to_the_second(now) + "</td><td>"), each.tries);
        EXPECT_EQ(count_of(page, "Lift the lock below"), each.tries == 0 ? 0U : 1U);
    }

    const std::string record = get("/instructor/record.csv");
    const std::string at = iso_time(now) + ",";
    EXPECT_EQ(count_of(record, at + students_[0].id + ",sign-in,192.0.2.1,failed,,\n"), 3U);
    EXPECT_EQ(count_of(record, at + students_[1].id + ",sign-in,192.0.2.7,failed,,\n"), 20U);
    EXPECT_EQ(count_of(record, "," + students_[2].id + ",sign-in,198.51.100."), 200U)
        << "the last 200 failures";
    EXPECT_EQ(count_of(record, "," + students_[2].id + ",sign-in,198.51.100.25,failed,,\n"), 20U)
        << "the last ones";
    EXPECT_EQ(count_of(record, at + students_[2].id + ",sign-in,192.0.2.1,,,\n"), 1U)
        << "the sign-in, kept whatever the failures";
    EXPECT_EQ(count_of(record, at + "20279999,sign-in,192.0.2.1,failed,,\n"), 1U);
    EXPECT_NE(get("/instructor").find("<a href=\"/instructor/record.csv\">record.csv</a>"),
              std::string::npos);
}

} // namespace
