// The one lookup of every room's routes and the reader that enforces each
// route's policy, on a made-up room of their own; and what the served
// course resolves of a request's head, before its body is read.
#include "course_server.h"
#include "serve/lti/site_home.h"
#include "serve/route/route.h"
#include "serve/served_course.h"
#include "serve/served_site.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// A request with no headers and no body. Tests that need them add them afterwards, and the client
// is the same throughout.
http_request request(std::string method, std::string path) {
    http_request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.client = "192.0.2.1";
    return made;
}

// A room of the test's: its caller is a name; a student's, when the request
// sends one in the "student" header; whose session's form token is "t1".
struct test_room {
    struct called_by {
        std::string name;
    };
    using route = room_route<test_room, called_by>;

    // Gives either the caller or the answer that ends the request at once. The step is written
    // down before the check, so a refused student also leaves "caller" in `steps`.
    std::variant<called_by, http_response> caller_of(caller called, const http_request& request) {
        steps.push_back("caller");
        // Only a route for students demands the header. On a route for anyone a missing header is
        // no refusal; the caller then has an empty name.
        if (called == caller::student && request.header("student").empty()) {
            http_response refused;
            refused.status = 401;
            return refused;
        }
        return called_by{request.header("student")};
    }
    // A caller without a name has no session and so no token. A form that needs one is refused
    // whatever it sends, even the right "t1".
    static std::optional<std::string> form_token_of(const called_by& who) {
        return who.name.empty() ? std::nullopt : std::optional<std::string>("t1");
    }
    // Notes that it was called, not what it was told to take up.
    void take_up(taken_up) {
        steps.push_back("taken up");
    }

    // In the order of the calls, which is what the policy test compares.
    std::vector<std::string> steps;
};

// Names the caller in its step, so a test sees that the reader passed on the very caller that
// caller_of found. The response is left at its defaults, which the policy table expects to read as
// 200.
http_response answered_by(test_room& room, const http_request&, const test_room::called_by& who) {
    room.steps.push_back("handler for " + (who.name.empty() ? "anyone" : who.name));
    return {};
}

constexpr route_policy open_read{caller::anyone, form_token::not_needed, taken_up::nothing,
                                 answered::at_once, 1024};

// The order matters, since the first row that takes a request wins: "/records/first" has to stand
// before the "/records/" that would take it too. The lookup test names rows by their place from 0,
// so a row put in between shifts the numbers there.
const test_room::route table[] = {
    {"GET", "/", match::whole_path, open_read, answered_by},
    {"POST", "/sign-in", match::whole_path, open_read, answered_by},
    {"GET", "/student", match::whole_path, open_read, answered_by},
    {"GET", "/records/first", match::whole_path, open_read, answered_by},
    {"GET", "/records/", match::path_start, open_read, answered_by},
    {"POST", "/records/", match::path_start, open_read, answered_by},
};

// A whole path matches only itself: "/student/" and "/students" miss "/student". A path start
// needs all of its text, so "/records/" is taken and "/records" is not. The method counts with the
// path: POST /records/first passes over row 3, which is a GET, and lands on row 5.
TEST(route_table, finds_each_request_by_method_and_whole_path_or_its_start) {
    const struct {
        const char* method;
        const char* path;
        int row; // of the table; -1: none
    } cases[] = {
        {"GET", "/", 0},
        {"HEAD", "/", 0}, // answered as a GET
        {"POST", "/", -1},
        {"PUT", "/", -1},
        {"get", "/", -1}, // a method is named in capitals, as sent
        {"POST", "/sign-in", 1},
        {"GET", "/sign-in", -1},
        {"GET", "/student", 2},
        {"GET", "/student/", -1},
        {"GET", "/students", -1},
        {"GET", "/Student", -1},
        {"GET", "", -1},
        {"GET", "/records/first", 3}, // the first row that takes it
        {"GET", "/records/second", 4},
        {"HEAD", "/records/second", 4},
        {"GET", "/records/", 4},
        {"GET", "/records", -1},
        {"POST", "/records/first", 5},
        {"POST", "/records/second/lift-lock", 5},
        {"DELETE", "/records/second", -1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.method) + " " + each.path);
        const test_room::route* found = route_in(table, request(each.method, each.path));
        // route_in returns a pointer into `table`, so the difference is the row's number. It may
        // be taken only when something was found, hence the test for null first.
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - table), each.row);
    }
}

// Each policy is tried by the steps it lets happen: the caller is found first, then the form token
// is checked, then changes are taken up, and the handler comes last. A refusal cuts the list
// short, so token "t2" for ada gives 403 and "caller" alone.
TEST(route_table, its_reader_enforces_the_policy_before_the_handler) {
    const route_policy student_form{caller::student, form_token::needed, taken_up::extensions,
                                    answered::may_wait, 1024};
    const route_policy student_read{caller::student, form_token::not_needed, taken_up::nothing,
                                    answered::may_wait, 1024};
    const route_policy anyone_form{caller::anyone, form_token::needed, taken_up::nothing,
                                   answered::at_once, 1024};
    const struct {
        const char* name;
        route_policy policy;
        const char* student; // the header naming the caller
        const char* form;    // the body
        int status;
        std::vector<std::string> steps;
    } cases[] = {
        {"anyone", open_read, "", "", 200, {"caller", "handler for anyone"}},
        {"a student, found", student_read, "ada", "", 200, {"caller", "handler for ada"}},
        {"a student, not found", student_read, "", "", 401, {"caller"}},
        {"a student's form with their token",
         student_form,
         "ada",
         "form_token=t1",
         200,
         {"caller", "taken up", "handler for ada"}},
        {"a student's form with another token",
         student_form,
         "ada",
         "form_token=t2",
         403,
         {"caller"}},
        {"a student's form without one", student_form, "ada", "", 403, {"caller"}},
        {"a form whose caller has no session", anyone_form, "", "form_token=t1", 403, {"caller"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A new room for each row, or the steps of the row before would still be in the list.
        test_room room;
        // The route is handed straight to the reader, without a lookup, so the method and path are
        // alike in every row and only the policy differs.
        const test_room::route route{"POST", "/", match::whole_path, each.policy, answered_by};
        http_request sent = request("POST", "/");
        sent.headers = {{"content-type", "application/x-www-form-urlencoded"}};
        // An empty name sends no header at all, which is how the room knows a request without a
        // session.
        if (*each.student != '\0') {
            sent.headers.emplace_back("student", each.student);
        }
        sent.body = each.form;
        const http_response answered =
            route_reader<test_room, test_room::called_by>::answer(room, route, sent);
        EXPECT_EQ(answered.status, each.status);
        // Compared whole: a status of 403 alone would not show that the handler and the taking up
        // were left out.
        EXPECT_EQ(room.steps, each.steps);
    }
}

class resolved_heads : public tool_workspace {
  protected:
    void SetUp() override {
        make_served_batch(batch_, small_class_list());
    }
    // The base class is constructed before this member, so path() can be called here; SetUp then
    // fills the folder.
    std::filesystem::path batch_ = path("batch");
};

// Only the method, path and headers are given, as at the time a server must decide how much body
// to read. The bound follows the route: 8 * 1024 = 8192 bytes for forms, 32 * 1024 = 32768 for the
// LMS launch.
TEST_F(resolved_heads, say_before_the_body_its_bound_and_whether_it_may_wait) {
    served_course served(read_whole_batch(batch_), false, {}, "", [](const outbound_request&) {
        return outbound_answer{0, {}, {}, "no LMS in this test", {}};
    });
    const std::size_t form = 8 * 1024;
    const std::size_t launch = 32 * 1024; // an id_token with custom fields
    const struct {
        const char* method;
        const char* path;
        const char* cookie;
        std::size_t body_limit;
        bool may_wait;
        bool refused;
    } cases[] = {
        {"GET", "/", "", form, false, false},
        {"POST", "/sign-in", "", form, true, false},
        {"POST", "/student/answers", "", form, true, false},
        {"GET", "/instructor/students/20270001", "", form, true, false},
        {"POST", "/lti/launch", "", launch, true, false},
        {"POST", "/lti/bind", "", form, true, false},
        // No route: a form's bound, answered at once.
        {"GET", "/lti/launch", "", form, false, false},
        {"POST", "/nowhere", "", form, false, false},
        // A session of no session's shape: refused at once, by its head.
        {"POST", "/student/answers", "login_gate_session=short", form, true, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.method) + " " + each.path);
        // The head has no body and, unless the row gives a cookie, no headers; resolve has to
        // answer from that.
        http_request head = request(each.method, each.path);
        if (*each.cookie != '\0') {
            head.headers.emplace_back("cookie", each.cookie);
        }
        const resolved_request resolved = served.resolve(head);
        EXPECT_EQ(resolved.body_limit, each.body_limit);
        EXPECT_EQ(resolved.may_wait, each.may_wait);
        EXPECT_EQ(resolved.refused.has_value(), each.refused);
        EXPECT_EQ(resolved.turn_group, "") << "a batch served alone is one group";
        // The row's flag was checked above. This looks at the refusal itself, which is 400 for a
        // malformed session and not the 401 of a missing one.
        if (resolved.refused) {
            EXPECT_EQ(resolved.refused->status, 400);
        }
    }
}

TEST_F(resolved_heads, answer_the_whole_request_by_the_route_found_at_its_head) {
    served_course served(read_whole_batch(batch_), false, {}, "", [](const outbound_request&) {
        return outbound_answer{0, {}, {}, "no LMS in this test", {}};
    });
    // The route is found from a head without headers, and the callable it returns is used below
    // for a different, fuller request.
    const resolved_request resolved = served.resolve(request("POST", "/sign-in"));
    http_request whole = request("POST", "/sign-in");
    // sec-fetch-site is only in the whole request, not in the head that was resolved. The 403
    // therefore shows that the answer checks the request it is handed, and does not rest on what
    // the head said.
    whole.headers = {{"content-type", "application/x-www-form-urlencoded"},
                     {"sec-fetch-site", "cross-site"}};
    whole.body = "student_id=20270001&access_code=wrong";
    const http_response answered = resolved.answer(whole);
    EXPECT_EQ(answered.status, 403) << "a form from another site does nothing";
    // The refusal must carry the policy header as well, not only the pages that succeed.
    EXPECT_NE(header_of(answered, "Content-Security-Policy"), "");
}

// A site of one batch, lab1: a request is resolved by the first segment of
// its path, to its batch or to the root.
TEST_F(resolved_heads, at_a_site_by_the_first_segment_of_the_path) {
    // The batch's folder name is the segment that requests use, so "lab1" here has to agree with
    // the paths and groups in the table.
    const std::filesystem::path site_dir = path("site");
    make_served_batch(site_dir / "lab1", small_class_list());
    made_site_lti_home(site_dir); // as serve makes it
    served_site site(
        site_dir, false, "",
        [](const std::filesystem::path& dir) {
            return batch_to_serve{read_whole_batch(dir), {}, {}};
        },
        [](const outbound_request&) {
            return outbound_answer{0, {}, {}, "no LMS in this test", {}};
        });
    // The batch is on disk before this call, and resolve is asked only after it, so the rows for
    // lab1 find a batch to answer them.
    site.rescan();
    const std::size_t form = 8 * 1024;
    const std::size_t launch = 32 * 1024;
    // The rows for lab1 and lab2 with the same rest of the path share bound and waiting, and
    // differ in group and answer: 401 for want of a session in lab1, 404 in lab2. "/lab1" without
    // its slash already belongs to the batch's group, and is sent on to "/lab1/" with 303.
    const struct {
        const char* method;
        const char* path;
        const char* turn_group;
        std::size_t body_limit;
        bool may_wait;
        int status; // of the answer to it, without a body
        const char* location;
    } cases[] = {
        {"GET", "/", "", form, false, 200, ""},
        {"GET", "/health", "", form, false, 200, ""},
        {"GET", "/lab1/", "lab1", form, false, 200, ""},
        {"GET", "/lab1", "lab1", form, false, 303, "/lab1/"},
        {"POST", "/lab1/student/answers", "lab1", form, true, 401, ""},
        // A name that is no batch's: by its path alone the same as a
        // batch's, answered as any path of none, in one group.
        {"POST", "/lab2/student/answers", "", form, true, 404, ""},
        {"GET", "/lab2/", "", form, false, 404, ""},
        // The LMS's routes of the whole site are at its root: a batch's
        // path has its own alone.
        {"POST", "/lti/launch", "", launch, true, 400, ""},
        {"GET", "/lti/keys", "", form, true, 200, ""},
        {"POST", "/lti/keys", "", form, false, 404, ""},
        {"POST", "/lab1/lti/launch", "lab1", launch, true, 404, ""},
        {"POST", "/lab1/lti/continue", "lab1", form, true, 400, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.method) + " " + each.path);
        const http_request head = request(each.method, each.path);
        const resolved_request resolved = site.resolve(head);
        EXPECT_FALSE(resolved.refused.has_value());
        EXPECT_EQ(resolved.turn_group, each.turn_group);
        EXPECT_EQ(resolved.body_limit, each.body_limit);
        EXPECT_EQ(resolved.may_wait, each.may_wait);
        // The head serves as the whole request too, so each status is the answer to a request
        // without body or session: the launch gets 400 at the root, where its route is, and 404
        // under lab1, which has none.
        const http_response answered = resolved.answer(head);
        EXPECT_EQ(answered.status, each.status);
        // An empty text is expected wherever the answer sends the client nowhere, so a stray
        // redirect fails here too.
        EXPECT_EQ(header_of(answered, "Location"), each.location);
        EXPECT_NE(header_of(answered, "Content-Security-Policy"), "") << "on every answer";
    }
}

} // namespace
