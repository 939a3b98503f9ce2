// The term's chart on the class page, against the hand-ins behind it: on a
// clock the test sets, students download and hand in, and after each step
// the chart's three lines end at the students who have, each counted once,
// and its caption says the same numbers.
#include "course_server.h"
#include "serve/course/store/store.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace fs = std::filesystem;

namespace {

class term_chart_test : public tool_workspace {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        students_ = make_served_batch(batch_, small_class_list());
    }
    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
};

unix_seconds at(const char* time) {
    return parsed_time(time).value();
}

http_request request(std::string method, std::string path, std::string cookie = "",
                     std::string body = "") {
    http_request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    if (!cookie.empty()) {
        made.headers.emplace_back("cookie", cookie);
    }
    made.body = std::move(body);
    made.client = "127.0.0.1";
    return made;
}

// `text` as a form's value: a password holds + & % and the like.
std::string form_value(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char each : text) {
        const auto c = static_cast<unsigned char>(each);
        if (std::isalnum(c) != 0) {
            encoded += each;
        } else {
            encoded += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return encoded;
}

struct student_session {
    std::string cookie; // login_gate_session=...
    std::string form_token;
};

student_session signed_in(served_course& served, const student_of_batch& student) {
    const http_response answered = served.answer(request(
        "POST", "/sign-in", "", "student_id=" + student.id + "&access_code=" + student.code));
    EXPECT_EQ(answered.status, 303);
    student_session session;
    for (const auto& [name, value] : answered.headers) {
        if (name == "Set-Cookie" && value.rfind("login_gate_session=", 0) == 0) {
            session.cookie = value.substr(0, value.find(';'));
        }
    }
    const std::string page = served.answer(request("GET", "/student", session.cookie)).body;
    std::smatch token;
    EXPECT_TRUE(
        std::regex_search(page, token, std::regex("name=\"form_token\" value=\"([^\"]+)\"")));
    session.form_token = token[1];
    return session;
}

// What the chart shows of one line: the steps it climbs, and the count its
// last step reaches, read on the chart's own scale (its baseline is 0 and
// its top line the whole class).
struct line_read {
    std::size_t steps;
    double reaches;
};

std::vector<line_read> lines_of(const std::string& chart, std::size_t students) {
    const auto y_of = [&](const char* line) {
        std::smatch y;
        EXPECT_TRUE(std::regex_search(
            chart, y, std::regex(std::string("class=\"") + line + "\"[^>]* y1=\"([0-9.]+)\"")));
        return std::stod(y[1]);
    };
    const double baseline = y_of("baseline");
    const double full = y_of("full");
    std::vector<line_read> lines;
    const std::regex path("class=\"series\" d=\"([^\"]*)\"");
    for (auto each = std::sregex_iterator(chart.begin(), chart.end(), path);
         each != std::sregex_iterator(); ++each) {
        const std::string d = (*each)[1];
        line_read read{0, 0};
        double y = baseline;
        const std::regex step("V(-?[0-9.]+)");
        for (auto up = std::sregex_iterator(d.begin(), d.end(), step); up != std::sregex_iterator();
             ++up) {
            ++read.steps;
            y = std::stod((*up)[1]);
        }
        read.reaches = (baseline - y) / (baseline - full) * static_cast<double>(students);
        lines.push_back(read);
    }
    return lines;
}

TEST_F(term_chart_test, counts_each_students_first_download_hand_in_and_correct_answer) {
    // The third student's hand-ins close later, by an extension.
    {
        course_store kept(batch_ / course_database_file);
        kept.keep_extension(students_[2].id,
                            extension{at("2027-01-15T23:59Z"), at("2027-01-25T23:59Z")});
    }
    course_settings settings;
    settings.times.due = at("2027-01-15T23:59Z");
    settings.times.closes = at("2027-01-22T23:59Z");
    unix_seconds now = at("2027-01-10T08:00Z");
    served_course served(
        read_whole_batch(batch_), false, settings, "",
        [](const outbound_request&) {
            return outbound_answer{0, {}, {}, "no LMS in this test", {}};
        },
        [&] { return now; });
    std::vector<student_session> sessions;
    for (const student_of_batch& each : students_) {
        sessions.push_back(signed_in(served, each));
    }
    const std::string token = [&] {
        const std::string text = read_file(batch_ / "instructor_token.txt");
        return text.substr(0, text.find('\n'));
    }();

    enum class act { download, wrong, right };
    const struct {
        const char* time;
        std::size_t student;
        act what;
        std::size_t downloaded, handed_in, correct; // then
    } steps[] = {
        {"2027-01-10T09:00Z", 0, act::download, 1, 0, 0},
        {"2027-01-10T09:10Z", 0, act::wrong, 1, 1, 0},
        {"2027-01-10T10:00Z", 1, act::download, 2, 1, 0},
        {"2027-01-10T10:05Z", 1, act::download, 2, 1, 0}, // the first counts
        {"2027-01-10T11:00Z", 0, act::right, 2, 1, 1},
        {"2027-01-10T12:00Z", 1, act::wrong, 2, 2, 1},
        {"2027-01-10T13:00Z", 0, act::right, 2, 2, 1}, // correct once already
        {"2027-01-10T13:30Z", 2, act::wrong, 2, 3, 1}, // a hand-in with no download
    };
    for (const auto& each : steps) {
        SCOPED_TRACE(each.time);
        now = at(each.time);
        const student_session& session = sessions[each.student];
        if (each.what == act::download) {
            EXPECT_EQ(served.answer(request("GET", "/student/bundle", session.cookie)).status, 200);
        } else {
            const std::string answer =
                each.what == act::right ? students_[each.student].password : "wrong";
            EXPECT_EQ(served
                          .answer(request("POST", "/student/answers", session.cookie,
                                          "form_token=" + session.form_token +
                                              "&answer=" + form_value(answer)))
                          .status,
                      303);
        }
        now += 60;
        http_request class_page = request("GET", "/instructor");
        class_page.headers.emplace_back("authorization", "Bearer " + token);
        const std::string page = served.answer(class_page).body;
        const std::size_t from = page.find("<figure class=\"term-chart\">");
        ASSERT_NE(from, std::string::npos) << page;
        const std::string chart = page.substr(from, page.find("</figure>", from) - from);

        const std::vector<line_read> lines = lines_of(chart, students_.size());
        ASSERT_EQ(lines.size(), 3U);
        const std::size_t expected[] = {each.downloaded, each.handed_in, each.correct};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i].steps, expected[i]) << "line " << i;
            EXPECT_NEAR(lines[i].reaches, static_cast<double>(expected[i]), 0.05) << "line " << i;
        }
        EXPECT_NE(chart.find("<figcaption id=\"term-chart-caption\">Of 3 students: downloaded " +
                             std::to_string(each.downloaded) + ", handed in " +
                             std::to_string(each.handed_in) + ", answered correctly " +
                             std::to_string(each.correct) +
                             ". Due Fri 2027-01-15 23:59 +00:00. Hand-ins close Fri 2027-01-22 "
                             "23:59 +00:00. 1 student with a closing time of their own (the "
                             "ticks below the axis).</figcaption>"),
                  std::string::npos)
            << chart;
        EXPECT_NE(chart.find("role=\"img\" aria-labelledby=\"term-chart-title\" "
                             "aria-describedby=\"term-chart-caption\""),
                  std::string::npos);
        EXPECT_EQ(chart.find("class=\"extended\""), chart.rfind("class=\"extended\""))
            << "one tick, for the one extension";
        EXPECT_NE(chart.find("class=\"extended\""), std::string::npos);
    }
}

} // namespace
