// The instructor's actions on a student's access and on a course's
// connection, by the course in process at a clock the test sets: done at
// once by a form of the instructor's own page, and only by its POST; asked
// for inside an LMS's frame, done only once confirmed in a window of its
// own. Beside them the routes and times the instructor relies on: who may
// see the LMS's class list, how long a session lives on the server, when
// hand-ins close, and an extension given from another process.
#include "course_server.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/course/store/record.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace fs = std::filesystem;

namespace {

constexpr unix_seconds start_of_term = 1'800'000'000;

const std::string form = "application/x-www-form-urlencoded";

class instructor_actions : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(batch_, small_class_list());
    }
    std::unique_ptr<served_course> serve(const course_settings& settings = {}) {
        return std::make_unique<served_course>(
            read_whole_batch(batch_), false, settings, "",
            [](const outbound_request&) {
                return outbound_answer{0, {}, {}, "no LMS in this test", {}};
            },
            [this] { return now_; });
    }

    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
    unix_seconds now_ = start_of_term;
};

http_request request(std::string method, std::string path,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string body = "", std::string client = "192.0.2.1") {
    http_request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.headers = std::move(headers);
    if (!body.empty()) {
        made.headers.emplace_back("content-type", form);
    }
    made.body = std::move(body);
    made.client = std::move(client);
    return made;
}

// The session a Set-Cookie begins, as the browser sends it back.
std::string cookie_sent_back(const http_response& response, const std::string& name) {
    for (const auto& [header, value] : response.headers) {
        if (header == "Set-Cookie" && value.rfind(name + "=", 0) == 0) {
            return value.substr(0, value.find(';'));
        }
    }
    return "";
}

std::string form_token_in(const std::string& page) {
    std::smatch token;
    return std::regex_search(page, token, std::regex("name=\"form_token\" value=\"([0-9a-f]+)\""))
               ? std::string(token[1])
               : "";
}

std::string field_in(const std::string& page, const std::string& name) {
    std::smatch value;
    return std::regex_search(page, value, std::regex("name=\"" + name + "\" value=\"([^\"]*)\""))
               ? std::string(value[1])
               : "";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The instructor signed in, at the top or inside an LMS's frame: the
// headers a browser sends with each request there, and their forms' token.
struct instructor_browser {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string form_token;
};

instructor_browser instructor_in(served_course& served, const std::string& token, bool framed) {
    std::vector<std::pair<std::string, std::string>> where;
    if (framed) {
        where.emplace_back("sec-fetch-dest", "iframe");
    }
    const http_response signed_in =
        served.answer(request("POST", "/instructor/sign-in", where, "token=" + token));
    instructor_browser browser{where, ""};
    browser.headers.emplace_back(
        "cookie",
        cookie_sent_back(signed_in, framed ? "login_gate_framed_session" : "login_gate_session"));
    browser.form_token =
        form_token_in(served.answer(request("GET", "/instructor", browser.headers)).body);
    return browser;
}

// Each action, asked for inside the LMS's frame: nothing is done there; a
// window of its own shows what it does, never framed, and does it once
// confirmed, once. The same form on the page at the top does it at once.
TEST_F(instructor_actions,
       asked_for_inside_a_frame_are_done_only_once_confirmed_in_a_window_of_its_own) {
    const auto served = serve();
    const std::string token = instructor_token_of(batch_);
    const std::string first = students_[0].id;
    const std::string second = students_[1].id;
    const auto code_of = [&](std::size_t student) {
        return students_listed(batch_)[student].back();
    };
    const std::string code_before = code_of(0);
    const auto record = [&](const std::string& student_id) {
        return served
            ->answer(request("GET", "/instructor/students/" + student_id,
                             instructor_in(*served, token, false).headers))
            .body;
    };
    const auto sign_in_status = [&](const student_of_batch& student) {
        return served
            ->answer(request("POST", "/sign-in", {},
                             "student_id=" + student.id + "&access_code=" + student.code,
                             "198.51.100.7"))
            .status;
    };
    // The second student locked out at one address, to be let in again.
    for (int i = 0; i < 20; ++i) {
        served->answer(request("POST", "/sign-in", {}, "student_id=" + second + "&access_code=x",
                               "198.51.100.7"));
    }
    ASSERT_EQ(sign_in_status(students_[1]), 429);

    const struct {
        const char* name;
        std::string path;
        std::string fields;
        std::string asks;           // the confirmation's line
        std::function<bool()> done; // whether the action is done, where the course shows it
        std::string says_done;      // what its window says once it is
    } cases[] = {
        {"renew a code", "/instructor/students/" + first + "/renew-code", "",
         "Renew the access code of student ID " + first + ": the old code stops signing in",
         [&] { return code_of(0) != code_before; }, "New access code for " + first + ": "},
        {"lift a lock", "/instructor/students/" + second + "/lift-lock", "",
         "Lift the sign-in lock of student ID " + second,
         [&] { return sign_in_status(students_[1]) == 303; },
         "The sign-in lock is lifted: " + second},
        {"set an extension", "/instructor/students/" + second + "/extend",
         "&due=2027-02-01+12%3A00&closes=",
         "Give student ID " + second + " their own times: due 2027-02-01 12:00.",
         [&] { return has(record(second), "Due for this student: "); },
         "Extended: " + second + " is due "},
        {"take it back", "/instructor/students/" + second + "/extend",
         "&due=", "Take back the extension of student ID " + second,
         [&] { return has(record(second), "None: the course&#39;s times hold"); },
         "No extension for " + second},
        {"undo a binding", "/instructor/students/" + first + "/unbind", "",
         "Undo the binding of the LMS&#39;s users to student ID " + first, nullptr,
         "The LMS&#39;s users are no longer bound to " + first},
        {"disconnect a course", "/instructor/lms-courses/disconnect",
         "&issuer=https%3A%2F%2Flms.example.edu&client_id=c1&context_id=course-7",
         "Disconnect the LMS course course-7", nullptr, "The LMS course is disconnected."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto done = [&] { return each.done && each.done(); };
        ASSERT_FALSE(done()) << "not done before";
        const instructor_browser framed = instructor_in(*served, token, true);
        ASSERT_NE(framed.form_token, "");
        const http_response asked = served->answer(request(
            "POST", each.path, framed.headers, "form_token=" + framed.form_token + each.fields));
        EXPECT_EQ(asked.status, 200) << asked.body;
        EXPECT_TRUE(has(asked.body, "Not done yet: " + each.asks)) << asked.body;
        EXPECT_TRUE(has(asked.body, "target=\"_blank\"")) << "a window of its own";
        EXPECT_FALSE(done());
        const std::string key = field_in(asked.body, "key");
        ASSERT_EQ(key.size(), 32U);

        // In the window of its own: no cookie of the frame's, no frame.
        const std::vector<std::pair<std::string, std::string>> own = {
            {"sec-fetch-dest", "document"}};
        const http_response shown =
            served->answer(request("POST", "/instructor/confirm", own, "key=" + key));
        EXPECT_EQ(shown.status, 200);
        EXPECT_TRUE(has(shown.body, each.asks)) << shown.body;
        EXPECT_TRUE(has(header_of(shown, "Content-Security-Policy"), "frame-ancestors 'none'"));
        EXPECT_EQ(header_of(shown, "X-Frame-Options"), "DENY");
        EXPECT_FALSE(done()) << "shown, not done";
        const http_response from_a_frame = served->answer(request(
            "POST", "/instructor/confirm", framed.headers, "key=" + key + "&confirmed=yes"));
        EXPECT_EQ(from_a_frame.status, 403);
        EXPECT_FALSE(done()) << "never confirmed from inside a frame";

        const http_response confirmed = served->answer(
            request("POST", "/instructor/confirm", own, "key=" + key + "&confirmed=yes"));
        EXPECT_EQ(confirmed.status, 200) << confirmed.body;
        EXPECT_TRUE(has(confirmed.body, each.says_done)) << confirmed.body;
        EXPECT_EQ(header_of(confirmed, "X-Frame-Options"), "DENY");
        EXPECT_TRUE(done() || !each.done);
        const http_response again = served->answer(
            request("POST", "/instructor/confirm", own, "key=" + key + "&confirmed=yes"));
        EXPECT_EQ(again.status, 400) << "done once";
        EXPECT_TRUE(has(again.body, "Nothing waits for a confirmation here"));
    }
    EXPECT_NE(sign_in_status(students_[0]), 303) << "the old code signs in no more";

    // At the top, the same form does it at once.
    const instructor_browser top = instructor_in(*served, token, false);
    const std::string renewed = code_of(0);
    const http_response at_once =
        served->answer(request("POST", "/instructor/students/" + first + "/renew-code", top.headers,
                               "form_token=" + top.form_token));
    EXPECT_EQ(at_once.status, 303);
    EXPECT_NE(code_of(0), renewed);
    const http_response disconnected = served->answer(
        request("POST", "/instructor/lms-courses/disconnect", top.headers,
                "form_token=" + top.form_token + "&issuer=i&client_id=c&context_id=x"));
    EXPECT_EQ(disconnected.status, 303);
    EXPECT_EQ(header_of(disconnected, "Location"), "/instructor");

    // An action asked for and left waits no longer than its while.
    const instructor_browser framed = instructor_in(*served, token, true);
    const std::string key =
        field_in(served
                     ->answer(request("POST", "/instructor/students/" + first + "/renew-code",
                                      framed.headers, "form_token=" + framed.form_token))
                     .body,
                 "key");
    now_ += 10 * 60 + 1;
    const std::string before = code_of(0);
    EXPECT_EQ(
        served->answer(request("POST", "/instructor/confirm", {}, "key=" + key + "&confirmed=yes"))
            .status,
        400);
    EXPECT_EQ(code_of(0), before);
}

} // namespace
