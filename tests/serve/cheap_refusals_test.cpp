// What a look at a request's cookies refuses, whatever its route: cookies
// of the server's own names sent twice or by the dozen, a session of
// another shape. A browser, which sends one of each, is served as before,
// however many cookies of other sites come beside them.
#include "course_server.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

namespace {

// A served batch, a server running on it and the batch's students are made for each test, and a
// student's id and access code sign a client in. The test then sends a table of Cookie headers,
// each row once by GET and once by POST, and compares the status with the row's. Rows differ only
// in their cookies, so a 400 can be put down to those.
class cheap_refusals : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(batch_, small_class_list());
        server_ = std::make_unique<course_server>(batch_, path("server.log"));
        // An empty address is taken as a server that did not start; its log becomes the message,
        // and a fatal failure here keeps the test body from running.
        ASSERT_FALSE(server_->address().empty()) << read_file(path("server.log"));
    }

    // Declared before server_, so the server is destroyed while the path still exists.
    std::filesystem::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
    std::unique_ptr<course_server> server_;
};

// Joins the copies as one Cookie header does: "a=1" three times gives "a=1; a=1; a=1", and zero
// times gives an empty string.
std::string repeated(const std::string& cookie, int times) {
    std::string cookies;
    for (int i = 0; i < times; ++i) {
        cookies += (i == 0 ? "" : "; ") + cookie;
    }
    return cookies;
}

TEST_F(cheap_refusals, refuses_cookies_no_browser_of_the_site_sends) {
    const std::unique_ptr<httplib::Client> client = server_->client();
    const signed_in student = sign_in(*client, students_[0].id, students_[0].code);
    // Without a session the rows expecting 200 would fail for a reason that has nothing to do with
    // cookies.
    ASSERT_NE(student.cookie, "");
    const std::string shaped = "login_gate_session=" + std::string(64, 'a');
    std::string others;
    for (int i = 0; i < 180; ++i) {
        // Each ends in "; ", so the student's cookie can be appended as it is.
        others += "other" + std::to_string(i) + "=" + std::string(64, 'b') + "; ";
    }
    const struct {
        const char* name;
        // Each string is sent as a header of its own, which lets a row send two Cookie headers.
        std::vector<std::string> cookie_headers;
        int status; // 0: any but 400
    } cases[] = {
        {"the student's session", {student.cookie}, 200},
        {"the session among 180 cookies of other names", {others + student.cookie}, 200},
        {"a session of its shape, unknown", {shaped}, 0},
        {"the session and the frame's, once each",
         {student.cookie + "; login_gate_framed_session=" + std::string(64, 'c')},
         200},
        {"the session twice", {student.cookie + "; " + student.cookie}, 400},
        {"the session and another of its name", {student.cookie + "; " + shaped}, 400},
        {"180 sessions", {repeated(shaped, 180)}, 400},
        {"the session in two Cookie headers", {student.cookie, shaped}, 400},
        {"a session of 63 digits", {"login_gate_session=" + std::string(63, 'a')}, 400},
        {"a session of 65 digits", {"login_gate_session=" + std::string(65, 'a')}, 400},
        {"a session not in hex", {"login_gate_session=" + std::string(63, 'a') + "g"}, 400},
        {"a session in upper-case hex", {"login_gate_session=" + std::string(64, 'A')}, 400},
        {"a session with no value", {"login_gate_session"}, 400},
        {"the frame's session of another shape", {"login_gate_framed_session=abc"}, 400},
        {"two device cookies", {"login_gate_device=a; login_gate_device=b"}, 400},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        for (const bool posted : {false, true}) {
            // A multimap: a second "Cookie" is kept beside the first and does not replace it.
            httplib::Headers headers;
            for (const std::string& cookie : each.cookie_headers) {
                headers.emplace("Cookie", cookie);
            }
            const httplib::Result result =
                posted ? client->Post("/student/answers", headers,
                                      "form_token=" + student.form_token + "&answer=guess",
                                      "application/x-www-form-urlencoded")
                       : client->Get("/student", headers);
            // No response at all leaves nothing to dereference below, so the test stops here.
            ASSERT_TRUE(result) << (posted ? "POST" : "GET");
            if (each.status == 400) {
                EXPECT_EQ(result->status, 400) << (posted ? "POST" : "GET");
                // Cleared, for a browser that somehow held them.
                EXPECT_NE(result->get_header_value("Set-Cookie"), "");
            } else if (each.status == 200 && !posted) {
                EXPECT_EQ(result->status, 200);
            } else {
                // Reached by the 0 row and by posted 200 rows: the route may answer a guess with
                // another status, so only a refusal is ruled out.
                EXPECT_NE(result->status, 400) << (posted ? "POST" : "GET");
            }
        }
    }
}

} // namespace
