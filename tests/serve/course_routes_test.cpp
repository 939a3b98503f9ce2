// The course as plain functions from requests to answers, without a socket:
// every route of its table, which of them may wait for the disk, and what
// each answers a request with no session.
#include "base/course_time.h"
#include "count_of.h"
#include "course_server.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/lti/registration.h"
#include "serve/served_course.h"
#include "serve/web/site_path.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

namespace fs = std::filesystem;

namespace {

class course_routes : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(batch_, small_class_list());
    }
    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
};

// Header names are passed in lower case by the callers here, unlike the names looked up in
// responses.
http_request request(std::string method, std::string path,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string body = "") {
    http_request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.headers = std::move(headers);
    made.body = std::move(body);
    // Every request bears this one client address, so whatever the course counts by client adds up
    // over the whole table.
    made.client = "192.0.2.1";
    return made;
}

TEST_F(course_routes, answers_each_route_and_says_which_may_wait) {
    served_course served(read_whole_batch(batch_), false, {}, "", [](const outbound_request&) {
        return outbound_answer{0, {}, {}, "no LMS in this test", {}};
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
        {"the record, signed out", request("GET", "/instructor/record.csv"), 401, "", true},
        {"the LMS's class list, signed out", request("GET", "/instructor/lms-class"), 401, "",
         true},
        {"a disconnect, signed out", request("POST", "/instructor/lms-courses/disconnect"), 401, "",
         true},
        {"a confirmation, with no action kept", request("POST", "/instructor/confirm"), 400, "",
         true},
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
        EXPECT_EQ(served_course::route_of(each.sent).may_wait(), each.may_wait);
        EXPECT_NE(header_of(answered, "Content-Security-Policy"), "") << "on every answer";
    }
}

// Every URL a page gives the browser: the values of its href, action and
// refresh's url.
std::vector<std::string> urls_in(const std::string& body) {
    std::vector<std::string> urls;
    for (const std::string opening : {"href=\"", "action=\"", "url="}) {
        for (std::size_t at = body.find(opening); at != std::string::npos;
             at = body.find(opening, at + 1)) {
            const std::size_t from = at + opening.size();
            urls.push_back(body.substr(from, body.find('"', from) - from));
        }
    }
    return urls;
}

// Each cookie the answer sets, as its name and its Path.
std::vector<std::string> cookies_set(const http_response& response) {
    std::vector<std::string> set;
    for (const auto& [name, value] : response.headers) {
        if (name == "Set-Cookie") {
            const std::size_t path = value.find("; Path=");
            set.push_back(value.substr(0, value.find('=')) + " " +
                          value.substr(path + 7, value.find(';', path + 1) - path - 7));
        }
    }
    return set;
}

// The value of the cookie the answer sets first, as a request sends it back.
std::string cookie_sent_back(const http_response& response) {
    const std::string set = header_of(response, "Set-Cookie");
    return set.substr(0, set.find(';'));
}

// The site behind a proxy that gives it the path /lab1/ of a host, and
// takes that path off before it passes requests on: each URL the browser is
// given, and each cookie, is under /lab1/, and each cookie is named for it,
// so that another course at /lab2/ of the same host keeps sessions of its
// own.
TEST_F(course_routes, gives_every_url_and_cookie_under_the_path_of_its_public_url) {
    ASSERT_EQ(
        run_tool({"lti", "add", batch_.string(), "--issuer", "https://lms.example.edu",
                  "--client-id", "c1", "--deployment-id", "d1", "--auth-url",
                  "https://lms.example.edu/auth", "--token-url", "https://lms.example.edu/token",
                  "--keyset-url", "https://lms.example.edu/keys"})
            .exit_status,
        0);
    served_course served(read_whole_batch(batch_), true, {}, "https://host/lab1/",
                         [](const outbound_request&) {
                             return outbound_answer{0, {}, {}, "no LMS in this test", {}};
                         });
    const std::string form = "application/x-www-form-urlencoded";
    const http_response signed_in = served.answer(
        request("POST", "/sign-in", {{"content-type", form}},
                "student_id=" + students_[0].id + "&access_code=" + students_[0].code));
    const std::string student = cookie_sent_back(signed_in);
    const http_response instructor_signed_in =
        served.answer(request("POST", "/instructor/sign-in", {{"content-type", form}},
                              "token=" + instructor_token_of(batch_)));
    const std::string instructor = cookie_sent_back(instructor_signed_in);
    const std::string student_page =
        served.answer(request("GET", "/student", {{"cookie", student}})).body;
    const std::string token_field = "name=\"form_token\" value=\"";
    const std::size_t token_at = student_page.find(token_field) + token_field.size();
    const std::string form_token = student_page.substr(token_at, 32);
    http_request lms_login = request("GET", "/lti/login");
    lms_login.query = "iss=https%3A%2F%2Flms.example.edu&client_id=c1&login_hint=u1&"
                      "target_link_uri=https%3A%2F%2Fhost%2Flab1%2Flti%2Flaunch";

    const std::vector<std::string> session = {"login_gate_session_lab1 /lab1/"};
    const struct {
        const char* name;
        http_response answered;
        std::string location;             // of a redirect, if any
        std::vector<std::string> cookies; // set, by name and path
        std::string shown;                // in the page, if anything
    } cases[] = {
        {"the sign-in page",
         served.answer(request("GET", "/")),
         "",
         {},
         "<form method=\"post\" action=\"/lab1/sign-in\">"},
        {"its style sheet's link",
         served.answer(request("GET", "/")),
         "",
         {},
         "<link rel=\"stylesheet\" href=\"/lab1/style.css?v="},
        {"a sign-in",
         signed_in,
         "/lab1/student",
         {"login_gate_session_lab1 /lab1/", "login_gate_device_lab1 /lab1/"},
         ""},
        {"the start, signed in",
         served.answer(request("GET", "/", {{"cookie", student}})),
         "/lab1/student",
         {},
         ""},
        {"the student's page",
         served.answer(request("GET", "/student", {{"cookie", student}})),
         "",
         {},
         "<a href=\"/lab1/student/bundle\">"},
        {"a student's page, signed out",
         served.answer(request("GET", "/student")),
         "/lab1/",
         {},
         ""},
        {"a wrong sign-in",
         served.answer(request("POST", "/sign-in", {{"content-type", form}},
                               "student_id=" + students_[1].id + "&access_code=wrong")),
         "",
         {},
         "action=\"/lab1/sign-in\""},
        {"the instructor's sign-in", instructor_signed_in, "/lab1/instructor", session, ""},
        {"the class",
         served.answer(request("GET", "/instructor", {{"cookie", instructor}})),
         "",
         {},
         "href=\"/lab1/instructor/students/" + students_[0].id + "\">"},
        {"a student's record",
         served.answer(
             request("GET", "/instructor/students/" + students_[0].id, {{"cookie", instructor}})),
         "",
         {},
         "action=\"/lab1/instructor/students/" + students_[0].id + "/lift-lock\""},
        {"a page that is none",
         served.answer(request("GET", "/nowhere")),
         "",
         {},
         "<a href=\"/lab1/\">"},
        {"an LMS's login",
         served.answer(lms_login),
         "", // the LMS's; below
         {"login_gate_lti_state_lab1 /lab1/lti/"},
         ""},
        {"the sign-out",
         served.answer(request("POST", "/sign-out", {{"cookie", student}, {"content-type", form}},
                               "form_token=" + form_token)),
         "",
         {},
         "url=/lab1/signed-out\""},
        {"the signed-out page", served.answer(request("GET", "/signed-out", {{"cookie", student}})),
         "", session, "action=\"/lab1/sign-in\""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (std::string(each.name) != "an LMS's login") {
            EXPECT_EQ(header_of(each.answered, "Location"), each.location);
        }
        EXPECT_EQ(cookies_set(each.answered), each.cookies);
        EXPECT_NE(each.answered.body.find(each.shown), std::string::npos) << each.answered.body;
        for (const std::string& url : urls_in(each.answered.body)) {
            EXPECT_EQ(url.rfind("/lab1/", 0), 0u) << url;
        }
    }
    // The LMS is sent back to the launch under the path, and the page that
    // ends a session clears no other site's cookies on the host.
    EXPECT_NE(header_of(served.answer(lms_login), "Location")
                  .find("&redirect_uri=https%3A%2F%2Fhost%2Flab1%2Flti%2Flaunch&"),
              std::string::npos);
    EXPECT_EQ(header_of(cases[std::size(cases) - 1].answered, "Clear-Site-Data"), "\"cache\"");

    // What is given to the LMS, by Dynamic Registration and by lti show.
    Json::Value registration;
    std::istringstream sent(registration_request("https://host/lab1/", "Lab 1"));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), sent, &registration, nullptr));
    const Json::Value& tool =
        registration["https://purl.imsglobal.org/spec/lti-tool-configuration"];
    for (const Json::Value& url :
         {registration["initiate_login_uri"], registration["redirect_uris"][0],
          registration["jwks_uri"], tool["target_link_uri"],
          tool["messages"][1]["target_link_uri"]}) {
        EXPECT_EQ(url.asString().rfind("https://host/lab1/lti/", 0), 0u) << url;
    }
    write("batch/public_url.txt", "https://host/lab1/\n");
    const run_result shown = run_tool({"lti", "show", batch_.string()});
    ASSERT_EQ(shown.exit_status, 0) << shown.errors;
    for (const char* line : {"login initiation URL: https://host/lab1/lti/login\n",
                             "redirect URI: https://host/lab1/lti/launch\n",
                             "keyset URL: https://host/lab1/lti/keys\n",
                             "dynamic registration URL: https://host/lab1/lti/register?setup="}) {
        EXPECT_NE(shown.output.find(line), std::string::npos) << shown.output;
    }
}

// Each sign-in lock the instructor's page of a student shows while it holds,
// with the failed sign-ins that led to it; the record keeps them, a
// student's last few, apart from their sign-ins. The limits are small: the
// ID's reached from a few addresses, and fewer failures kept than it takes.
TEST_F(course_routes, shows_the_instructor_each_lock_that_holds_and_records_the_failures) {
    static constexpr unix_seconds now = 1'800'000'000;
    course_settings settings;
    settings.limits.failures_per_address_and_id = 4;
    settings.limits.failures_per_address = 12;
    settings.limits.failures_per_id = 20;
    settings.limits.sign_ins_kept_per_student = 10;
    const course_limits& limits = settings.limits;
    const std::size_t per_guesser = limits.failures_per_address_and_id;
    const std::size_t hosts = limits.failures_per_id / per_guesser;
    const std::size_t kept = static_cast<std::size_t>(limits.sign_ins_kept_per_student);
    ASSERT_LT(kept, limits.failures_per_id) << "some failures are not kept";
    served_course served(
        read_whole_batch(batch_), false, settings, "",
        [](const outbound_request&) {
            return outbound_answer{0, {}, {}, "no LMS in this test", {}};
        },
        [] { return now; });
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
        const http_response answered =
            served.answer(request("GET", target, {{"Authorization", bearer}}));
        std::string body = answered.body;
        if (answered.made_while_sent) { // the record, made as it is sent
            answered.made_while_sent([&body](std::string_view piece) {
                body.append(piece);
                return true;
            });
        }
        return body;
    };
    // Fewer wrong codes than the limit for the first; the limit from one
    // address for the second; the limit from each of as many addresses as
    // reach the ID's limit for the third, who signed in once before.
    for (std::size_t i = 0; i < per_guesser - 1; ++i) {
        ASSERT_EQ(sign_in(students_[0].id, "wrong", "192.0.2.1"), 200);
    }
    for (std::size_t i = 0; i < per_guesser; ++i) {
        ASSERT_EQ(sign_in(students_[1].id, "wrong", "192.0.2.7"), 200);
    }
    ASSERT_EQ(sign_in(students_[2].id, students_[2].code, "192.0.2.1"), 303);
    for (std::size_t host = 1; host <= hosts; ++host) {
        for (std::size_t i = 0; i < per_guesser; ++i) {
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
          "<p>" + std::to_string(per_guesser) + " failed sign-ins, newest first.</p>"},
         1,
         per_guesser},
        {"locked by the ID from many addresses",
         students_[2],
         {by_id, at_address + "198.51.100." + std::to_string(hosts) + ", for 15 more minutes",
          "<p>" + std::to_string(kept) +
              " failed sign-ins, the last kept of them, newest first.</p>"},
         hosts,
         kept},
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
    EXPECT_EQ(count_of(record, at + students_[0].id + ",sign-in,192.0.2.1,failed,,\n"),
              per_guesser - 1);
    EXPECT_EQ(count_of(record, at + students_[1].id + ",sign-in,192.0.2.7,failed,,\n"),
              per_guesser);
    EXPECT_EQ(count_of(record, "," + students_[2].id + ",sign-in,198.51.100."), kept)
        << "the last failures the limits keep";
    EXPECT_EQ(count_of(record, "," + students_[2].id + ",sign-in,198.51.100." +
                                   std::to_string(hosts) + ",failed,,\n"),
              per_guesser)
        << "the last ones";
    EXPECT_EQ(count_of(record, at + students_[2].id + ",sign-in,192.0.2.1,,,\n"), 1U)
        << "the sign-in, kept whatever the failures";
    EXPECT_EQ(count_of(record, at + "20279999,sign-in,192.0.2.1,failed,,\n"), 1U);
    EXPECT_NE(get("/instructor").find("<a href=\"/instructor/record.csv\">record.csv</a>"),
              std::string::npos);
}

// The public URL's path goes into every cookie's Path and every page as it
// is: an address whose path could end the attribute (a ; or a blank, say)
// or that carries a user's name and password is none to serve under.
TEST_F(course_routes, serves_only_under_a_public_url_fit_for_cookies_and_pages) {
    const struct {
        const char* url;
        bool taken;
    } cases[] = {
        {"https://course.example.edu/", true},
        {"https://course.example.edu/lab-1/part_2.~x/%41/", true},
        {"http://127.0.0.1:8080", true},
        {"https://user:secret@course.example.edu/", false},
        {"https://user@course.example.edu/", false},
        {"https://course.example.edu/lab1;Path=/", false},
        {"https://course.example.edu/lab1;/", false},
        {"https://course.example.edu/lab 1/", false},
        {"https://course.example.edu/lab1,x/", false},
        {"https://course.example.edu/lab\"1/", false},
        {"https://course.example.edu/lab1/?x=1", false},
        {"https://course.example.edu/lab1/#top", false},
        {"ftp://course.example.edu/", false},
        {"https:///lab1/", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url);
        EXPECT_EQ(fit_to_serve_under(each.url), each.taken);
    }
}

} // namespace
