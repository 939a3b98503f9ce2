// A student ID typed without its leading zeros: the sign-in says to type it
// whole, and says so alike whether or not a student has that ID once
// zero-padded, so that it tells nobody who is enrolled.
#include "course_server.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

class sign_in_hint : public tool_workspace {
  protected:
    void SetUp() override {
        students_ = make_served_batch(batch_, small_class_list());
    }
    const student_of_batch& student(const std::string& id) const {
        for (const student_of_batch& each : students_) {
            if (each.id == id) {
                return each;
            }
        }
        throw std::runtime_error("no student " + id + " in the small class list");
    }
    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
};

http_request sign_in(const std::string& student_id, const std::string& code,
                     const std::string& client) {
    http_request made;
    made.method = "POST";
    made.path = "/sign-in";
    made.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    made.body = "student_id=" + student_id + "&access_code=" + code;
    made.client = client;
    return made;
}

std::string location_of(const http_response& response) {
    for (const auto& [name, value] : response.headers) {
        if (name == "Location") {
            return value;
        }
    }
    return "";
}

// The page with the ID it keeps in its form taken out: what is left is
// what it tells of the ID.
std::string without_kept_id(std::string body, const std::string& student_id) {
    const std::string kept = "value=\"" + student_id + "\"";
    const std::size_t at = body.find(kept);
    return at == std::string::npos ? body : body.replace(at, kept.size(), "value=\"\"");
}

TEST_F(sign_in_hint, tells_an_id_too_short_to_be_typed_whole_and_nothing_of_who_is_enrolled) {
    served_course served(read_whole_batch(batch_), false, {}, "", [](const outbound_request&) {
        return outbound_answer{0, {}, {}, "no LMS in this test", {}};
    });
    const std::string wrong = "The student ID or the access code is not right.";
    const std::string whole = wrong + " Type your student ID whole, with its leading zeros: it "
                                      "has 8 digits.";
    const student_of_batch& zeros = student("00004711");
    const struct {
        const char* name;
        std::string student_id;
        std::string code;
        int status;
        const char* location; // of a 303
        std::string notice;   // on the page of a 200
    } cases[] = {
        {"too short, a student's ID once zero-padded, with their code", "4711", zeros.code, 200, "",
         whole},
        {"too short, nobody's ID once zero-padded", "4712", zeros.code, 200, "", whole},
        {"the right length, a wrong code", "00004711", "wrong", 200, "", wrong},
        {"an ID of no student, the right length", "00004712", zeros.code, 200, "", wrong},
        {"the right length and code", "00004711", zeros.code, 303, "/student", ""},
    };
    std::map<std::string, std::string> page_of_notice;
    int client = 1;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Each from an address of its own, held off by no other's failures.
        const http_response answered = served.answer(
            sign_in(each.student_id, each.code, "192.0.2." + std::to_string(client++)));
        EXPECT_EQ(answered.status, each.status);
        EXPECT_EQ(location_of(answered), each.location);
        if (each.notice.empty()) {
            continue;
        }
        EXPECT_NE(answered.body.find(each.notice + "</"), std::string::npos) << answered.body;
        EXPECT_NE(answered.body.find("value=\"" + each.student_id + "\""), std::string::npos)
            << "the ID is kept in the form";
        // Pages of the same notice are the same page, whoever is enrolled.
        const std::string page = without_kept_id(answered.body, each.student_id);
        const auto [earlier, first] = page_of_notice.emplace(each.notice, page);
        EXPECT_EQ(page, earlier->second);
    }
}

} // namespace
