// The instructor's actions on a student's access and on a course's
// connection, by the course in process at a clock the test sets: done at
// once by a form of the instructor's own page, and only by its POST; asked
// for inside an LMS's frame, done only once confirmed in a window of its
// own. Beside them the routes and times the instructor relies on: who may
// see the LMS's class list, how long a session lives on the server, when
// hand-ins close, and an extension given from another process.
#include "course_server.h"
#include "files/private_files.h"
#include "serve/course/base/limits.h"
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

// Settings whose limit on guessing at one ID from one address a few
// requests use up.
course_settings small_sign_in_limits() {
    course_settings settings;
    settings.limits.failures_per_address_and_id = 3;
    settings.limits.failures_per_address = 10;
    settings.limits.failures_per_id = 20;
    return settings;
}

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
    const course_settings settings = small_sign_in_limits();
    const auto served = serve(settings);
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
    for (std::size_t i = 0; i < settings.limits.failures_per_address_and_id; ++i) {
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
        EXPECT_TRUE(has(from_a_frame.body, "Nothing done: a confirmation is taken in a window of "
                                           "its own, never inside a frame."));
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

    // The frame's session, sent by a browser that says nothing of a frame
    // (or says it is at the top): no session at all, and nothing done.
    const instructor_browser in_frame = instructor_in(*served, token, true);
    const std::string cookie = in_frame.headers.back().second;
    const std::string renewed_there = code_of(0);
    for (const auto& says : {std::vector<std::pair<std::string, std::string>>{{"cookie", cookie}},
                             std::vector<std::pair<std::string, std::string>>{
                                 {"cookie", cookie}, {"sec-fetch-dest", "document"}}}) {
        EXPECT_EQ(served
                      ->answer(request("POST", "/instructor/students/" + first + "/renew-code",
                                       says, "form_token=" + in_frame.form_token))
                      .status,
                  401);
    }
    EXPECT_EQ(code_of(0), renewed_there);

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

// A read is never an action: a link followed, or a page loaded again,
// renews no code, lifts no lock, binds or extends nothing; and a
// disconnect's form carries its session's token like every other.
TEST_F(instructor_actions, take_a_post_with_its_forms_token_alone) {
    const course_settings settings = small_sign_in_limits();
    const auto served = serve(settings);
    const std::string token = instructor_token_of(batch_);
    const instructor_browser instructor = instructor_in(*served, token, false);
    const std::string student_id = students_[1].id;
    for (std::size_t i = 0; i < settings.limits.failures_per_address_and_id; ++i) {
        served->answer(request("POST", "/sign-in", {},
                               "student_id=" + student_id + "&access_code=x", "198.51.100.7"));
    }
    const std::string code = students_listed(batch_)[1].back();
    for (const char* method : {"GET", "HEAD"}) {
        for (const char* action : {"/renew-code", "/lift-lock", "/unbind", "/extend"}) {
            SCOPED_TRACE(std::string(method) + " " + action);
            http_request read =
                request(method, "/instructor/students/" + student_id + action, instructor.headers);
            read.query = "form_token=" + instructor.form_token + "&due=2027-02-01+12%3A00";
            EXPECT_EQ(served->answer(read).status, 404);
        }
    }
    EXPECT_EQ(students_listed(batch_)[1].back(), code) << "no code renewed";
    EXPECT_TRUE(
        has(served->answer(request("GET", "/instructor/students/" + student_id, instructor.headers))
                .body,
            "None: the course&#39;s times hold"))
        << "no extension";
    EXPECT_EQ(served
                  ->answer(request("POST", "/sign-in", {},
                                   "student_id=" + student_id + "&access_code=" + students_[1].code,
                                   "198.51.100.7"))
                  .status,
              429)
        << "the lock holds";

    const std::string disconnect = "issuer=https%3A%2F%2Flms.example.edu&client_id=c1&context_id=x";
    for (const std::string& form_token : {std::string(), std::string(32, '0')}) {
        EXPECT_EQ(
            served
                ->answer(request("POST", "/instructor/lms-courses/disconnect", instructor.headers,
                                 disconnect + "&form_token=" + form_token))
                .status,
            403);
    }
    http_request by_bearer = request("POST", "/instructor/lms-courses/disconnect",
                                     {{"authorization", "Bearer " + token}}, disconnect);
    EXPECT_EQ(served->answer(by_bearer).status, 403) << "the bearer token alone";
    EXPECT_EQ(served
                  ->answer(request("POST", "/instructor/lms-courses/disconnect", instructor.headers,
                                   disconnect + "&form_token=" + instructor.form_token))
                  .status,
              303);
}

// A session ends on the server when its cookie does, however long the
// browser keeps sending it: a stolen cookie lasts a school day too.
TEST_F(instructor_actions, end_sessions_on_the_server_after_a_school_day) {
    const auto served = serve();
    const http_response student_signed_in = served->answer(
        request("POST", "/sign-in", {},
                "student_id=" + students_[0].id + "&access_code=" + students_[0].code));
    const std::string student = cookie_sent_back(student_signed_in, "login_gate_session");
    const std::string instructor =
        cookie_sent_back(served->answer(request("POST", "/instructor/sign-in", {},
                                                "token=" + instructor_token_of(batch_))),
                         "login_gate_session");
    ASSERT_TRUE(has(header_of(student_signed_in, "Set-Cookie"), "; Max-Age=43200;"));
    const std::int64_t lifetime = course_settings{}.limits.session_lifetime_seconds;
    const struct {
        unix_seconds after;
        bool signed_in;
    } cases[] = {
        {lifetime - 1, true},
        {lifetime, false},
        {lifetime + 1, false},
        {180LL * 24 * 60 * 60, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.after);
        now_ = start_of_term + each.after;
        EXPECT_EQ(served->answer(request("GET", "/student", {{"cookie", student}})).status,
                  each.signed_in ? 200 : 303);
        EXPECT_EQ(has(served->answer(request("GET", "/instructor", {{"cookie", instructor}})).body,
                      "<table class=\"class\">"),
                  each.signed_in);
    }
}

// A student keeps their newest sessions alone, as many as the limits say,
// in memory and in the database alike (so also after a restart): signing in
// in a loop fills no disk, and ends no classmate's session nor the
// instructor's.
TEST_F(instructor_actions, keep_a_students_newest_sessions_alone) {
    course_settings settings;
    settings.limits.sessions_per_student = 2;
    const auto kept = static_cast<std::size_t>(settings.limits.sessions_per_student);
    auto served = serve(settings);
    const auto signed_in_as = [&](const student_of_batch& student) {
        return cookie_sent_back(
            served->answer(request("POST", "/sign-in", {},
                                   "student_id=" + student.id + "&access_code=" + student.code)),
            "login_gate_session");
    };
    const std::string classmate = signed_in_as(students_[1]);
    const std::string instructor =
        cookie_sent_back(served->answer(request("POST", "/instructor/sign-in", {},
                                                "token=" + instructor_token_of(batch_))),
                         "login_gate_session");
    std::vector<std::string> theirs;
    for (std::size_t i = 0; i < kept + 2; ++i) {
        theirs.push_back(signed_in_as(students_[0]));
    }
    const auto status_of = [&](const std::string& cookie) {
        return served->answer(request("GET", "/student", {{"cookie", cookie}})).status;
    };
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as they signed in");
        if (restarted) {
            served.reset();
            served = serve(settings);
        }
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            EXPECT_EQ(status_of(theirs[i]), i + kept < theirs.size() ? 303 : 200) << i;
        }
        EXPECT_EQ(status_of(classmate), 200);
        EXPECT_TRUE(
            has(served->answer(request("GET", "/instructor", {{"cookie", instructor}})).body,
                "<table class=\"class\">"));
    }
}

// Hand-ins close at the closing time's second: one sent then is taken, one
// a second later is not.
TEST_F(instructor_actions, take_hand_ins_up_to_the_closing_second) {
    course_settings settings;
    settings.times.closes = start_of_term + 3600;
    const auto served = serve(settings);
    const http_response signed_in = served->answer(
        request("POST", "/sign-in", {},
                "student_id=" + students_[0].id + "&access_code=" + students_[0].code));
    const std::string cookie = cookie_sent_back(signed_in, "login_gate_session");
    const std::string form_token =
        form_token_in(served->answer(request("GET", "/student", {{"cookie", cookie}})).body);
    const struct {
        unix_seconds at;
        int status;
    } cases[] = {{3600, 303}, {3601, 403}, {3660, 403}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.at);
        now_ = start_of_term + each.at;
        EXPECT_EQ(served
                      ->answer(request("POST", "/student/answers", {{"cookie", cookie}},
                                       "form_token=" + form_token + "&answer=wrong"))
                      .status,
                  each.status);
    }
}

// An extension serve --extend gives from another process, while the server
// runs, holds at the student's next page: the hand-in form is back.
TEST_F(instructor_actions, take_up_an_extension_given_from_another_process) {
    course_settings settings;
    settings.times.closes = start_of_term - 60;
    const auto served = serve(settings);
    const std::string cookie =
        cookie_sent_back(served->answer(request("POST", "/sign-in", {},
                                                "student_id=" + students_[0].id +
                                                    "&access_code=" + students_[0].code)),
                         "login_gate_session");
    const std::string closed =
        served->answer(request("GET", "/student", {{"cookie", cookie}})).body;
    ASSERT_TRUE(has(closed, "Hand-ins closed at ")) << closed;
    const run_result extended = run_tool(
        {"serve", "--extend", students_[0].id, "--due", "2030-01-01T00:00Z", batch_.string()});
    ASSERT_EQ(extended.exit_status, 0) << extended.errors;
    const std::string open = served->answer(request("GET", "/student", {{"cookie", cookie}})).body;
    EXPECT_TRUE(has(open, "Your instructor gave you an extension")) << open;
    EXPECT_TRUE(has(open, "action=\"/student/answers\"")) << open;
}

// A renewal while another writer of the codes holds the batch (a renewal or
// an add, of this process or another) waits for none and races none: it
// is refused, and nothing changes.
TEST_F(instructor_actions, renew_no_code_beside_another_writer_of_the_codes) {
    const auto served = serve();
    const instructor_browser instructor =
        instructor_in(*served, instructor_token_of(batch_), false);
    const std::string code = students_listed(batch_)[0].back();
    {
        const std::optional<folder_lock> held = folder_lock::try_lock(batch_);
        ASSERT_TRUE(held);
        const http_response refused = served->answer(
            request("POST", "/instructor/students/" + students_[0].id + "/renew-code",
                    instructor.headers, "form_token=" + instructor.form_token));
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(has(refused.body, "Not renewed: " + batch_.string() +
                                          ": another renewal of a code, or an add, is under way "
                                          "on this batch"))
            << refused.body;
        const run_result by_tool =
            run_tool({"serve", "--renew-code", students_[0].id, batch_.string()});
        EXPECT_EQ(by_tool.exit_status, 1) << by_tool.errors;
        EXPECT_EQ(students_listed(batch_)[0].back(), code);
        EXPECT_EQ(read_whole_batch(batch_).dir, batch_);
    }
    EXPECT_EQ(
        served
            ->answer(request("POST", "/instructor/students/" + students_[0].id + "/renew-code",
                             instructor.headers, "form_token=" + instructor.form_token))
            .status,
        303);
    EXPECT_NE(students_listed(batch_)[0].back(), code);
}

} // namespace
