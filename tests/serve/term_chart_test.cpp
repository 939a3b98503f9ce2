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

// Runs the course server inside the test process: requests are built by hand and passed to
// `served_course::answer`, with no network, and the server's clock is a local variable that the
// tests move. Signing in yields the cookie and form token that a hand-in needs, and the class page
// is asked for with the instructor's token. The drawing is then read back from its markup with
// regular expressions, and positions are measured against the chart's own baseline, so that a
// change of size breaks nothing. One test skips the server and draws a `term_chart_view` directly.
// Set the clock before the request that should see it.
class term_chart_test : public tool_workspace {
  protected:
    void SetUp() override {
        // The captions expected below end in +00:00, so the zone has to be set before a page is
        // made; `tzset` has the C library of this process take up the change.
        setenv("TZ", "UTC0", 1);
        tzset();
        students_ = make_served_batch(batch_, small_class_list());
    }
    fs::path batch_ = path("batch");
    // The tests address students by their index here: the third one, index 2, is the one who gets
    // an extension.
    std::vector<student_of_batch> students_;
};

// The times passed in end in Z, so the zone of the process has no say in them.
unix_seconds at(const char* time) {
    return parsed_time(time).value();
}

http_request request(std::string method, std::string path, std::string cookie = "",
                     std::string body = "") {
    http_request made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    // Without a cookie no header is added at all, so the request is that of a browser with no
    // session, not of one sending an empty cookie.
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
        // `isalnum` is undefined for a negative value other than EOF, and a negative `c >> 4`
        // would index before `hex`; a plain char can be negative for bytes from 0x80 up.
        const auto c = static_cast<unsigned char>(each);
        if (std::isalnum(c) != 0) {
            encoded += each;
        } else {
            // The high four bits and then the low four: '+' is 0x2B, so 2 and 11 give "%2B". Left
            // as it is, a '+' would be read as a space and a '&' would end the field.
            encoded += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return encoded;
}

// A hand-in needs both: the cookie says whose session it is, and the token goes into the form's
// body.
struct student_session {
    std::string cookie; // login_gate_session=...
    std::string form_token;
};

// Takes two requests: the sign-in sets the cookie, and the student's page, loaded with that
// cookie, holds the form token. A failed check is reported but does not stop the test; the field
// concerned is then left empty. The ID and the code go into the body unencoded, so they must hold
// no characters special to a form.
student_session signed_in(served_course& served, const student_of_batch& student) {
    const http_response answered = served.answer(request(
        "POST", "/sign-in", "", "student_id=" + student.id + "&access_code=" + student.code));
    EXPECT_EQ(answered.status, 303);
    student_session session;
    for (const auto& [name, value] : answered.headers) {
        if (name == "Set-Cookie" && value.rfind("login_gate_session=", 0) == 0) {
            // What follows the first ';' are attributes for the browser; a client sends back the
            // name and value alone.
            session.cookie = value.substr(0, value.find(';'));
        }
    }
    const std::string page = served.answer(request("GET", "/student", session.cookie)).body;
    std::smatch token;
    EXPECT_TRUE(
        std::regex_search(page, token, std::regex("name=\"form_token\" value=\"([^\"]+)\"")));
    // Copied into a string here, since the match refers into `page`, which is gone after the
    // return.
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
    // The y of a horizontal guide line, from the first tag of that class. If there is none, the
    // check fails and `stod` then throws on the empty text, which ends the test.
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
        // An upper-case V is a vertical move to an absolute y, so the last one tells where the
        // line ends. A path without any stays on the baseline: 0 steps, reaching 0.
        const std::regex step("V(-?[0-9.]+)");
        for (auto up = std::sregex_iterator(d.begin(), d.end(), step); up != std::sregex_iterator();
             ++up) {
            ++read.steps;
            y = std::stod((*up)[1]);
        }
        // In SVG y grows downwards, so the baseline has the larger value. With the baseline at
        // 200, the top line at 50 and 3 students, a line ending at 100 reaches (200 - 100) / (200
        // - 50) * 3 = 2.
        read.reaches = (baseline - y) / (baseline - full) * static_cast<double>(students);
        lines.push_back(read);
    }
    return lines;
}

TEST_F(term_chart_test, counts_each_students_first_download_hand_in_and_correct_answer) {
    // The third student's hand-ins close later, by an extension.
    {
        // The block closes this store before the server below opens the same batch.
        course_store kept(batch_ / course_database_file);
        kept.settings().keep_extension(students_[2].id,
                                       extension{at("2027-01-15T23:59Z"), at("2027-01-25T23:59Z")});
    }
    course_settings settings;
    settings.times.due = at("2027-01-15T23:59Z");
    settings.times.closes = at("2027-01-22T23:59Z");
    // The server's clock is a lambda that reads this variable by reference, so it must outlive
    // `served`, and each assignment to it moves the server's time.
    unix_seconds now = at("2027-01-10T08:00Z");
    served_course served(
        read_whole_batch(batch_), false, settings, "",
        [](const outbound_request&) {
            return outbound_answer{0, {}, {}, "no LMS in this test", {}};
        },
        [&] { return now; });
    // Everyone signs in at 08:00, and the last step, at 13:30, still uses such a session: it has
    // to last through the hours the clock jumps over.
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
        // The totals after the step, not what it adds. The fourth step repeats a download, so its
        // row equals the one before it.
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
            // A wrong answer is taken with the same 303 as a right one; the difference shows in
            // the chart alone.
            EXPECT_EQ(served
                          .answer(request("POST", "/student/answers", session.cookie,
                                          "form_token=" + session.form_token +
                                              "&answer=" + form_value(answer)))
                          .status,
                      303);
        }
        // The page is asked for a minute after the event; the steps are at least five minutes
        // apart, so the clock still runs forwards.
        now += 60;
        http_request class_page = request("GET", "/instructor");
        class_page.headers.emplace_back("authorization", "Bearer " + token);
        const std::string page = served.answer(class_page).body;
        const std::size_t from = page.find("<figure class=\"term-chart\">");
        ASSERT_NE(from, std::string::npos) << page;
        // Cut to the figure, so that the patterns below cannot match anything elsewhere on the
        // page.
        const std::string chart = page.substr(from, page.find("</figure>", from) - from);

        const std::vector<line_read> lines = lines_of(chart, students_.size());
        ASSERT_EQ(lines.size(), 3U);
        const std::size_t expected[] = {each.downloaded, each.handed_in, each.correct};
        for (std::size_t i = 0; i < 3; ++i) {
            // The steps and the height are checked apart: a student counted twice adds a step,
            // while a wrong scale moves the height with the steps still right.
            EXPECT_EQ(lines[i].steps, expected[i]) << "line " << i;
            // Coordinates are written rounded, hence the tolerance; a student too many or too few
            // would be off by 1.
            EXPECT_NEAR(lines[i].reaches, static_cast<double>(expected[i]), 0.05) << "line " << i;
        }
        EXPECT_NE(chart.find("<figcaption id=\"term-chart-caption\">\n"
                             "<p>Due: Fri 2027-01-15 23:59 +00:00.</p>\n"
                             "<p>Hand-ins close: Fri 2027-01-22 23:59 +00:00.</p>\n"
                             "<p class=\"notice\">3 students: " +
                             std::to_string(each.downloaded) + " downloaded, " +
                             std::to_string(each.handed_in) + " handed in, " +
                             std::to_string(each.correct) + " correct, 0 shared an answer, " +
                             std::to_string(3 - each.handed_in) +
                             " no answer; 0 late hand-ins.</p>\n"
                             "<p>1 student with a closing time of their own, after the "
                             "axis&#39; end (+1 at its edge).</p>\n</figcaption>"),
                  std::string::npos)
            << chart;
        EXPECT_NE(chart.find("role=\"img\" aria-labelledby=\"term-chart-title\" "
                             "aria-describedby=\"term-chart-caption\""),
                  std::string::npos);
        EXPECT_EQ(chart.find("class=\"extended\""), std::string::npos)
            << "the one extension is after the term's end";
        EXPECT_NE(chart.find("class=\"extended-past\" x="), std::string::npos);
        EXPECT_NE(chart.find(">+1</text>"), std::string::npos);
    }
}

} // namespace

namespace {

// The x of the first element of `what` (a class and what follows it, up to
// its x attribute) in `chart`, or -1.
double x_of(const std::string& chart, const std::string& what) {
    // `what` goes into the pattern as it is, so it may hold regular expression syntax. The pattern
    // admits no minus sign, so -1 cannot be a position read from the chart.
    std::smatch x;
    return std::regex_search(chart, x, std::regex(what + "[^>]* x1?=\"([0-9.]+)\""))
               ? std::stod(x[1])
               : -1;
}

std::size_t count_in(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search goes on one character after each find, so overlapping finds count too: "aa" is in
    // "aaa" twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The axis spans the class's own term: from its first event to the
// course's closing time, or to now when that is later; a student's own
// closing time far past it moves neither end, and is counted at the edge.
TEST_F(term_chart_test, spans_the_classs_own_term_whatever_an_extension_gives) {
    // The axis's left end: the first download in every view below is at this moment.
    const unix_seconds first = at("2027-01-10T08:00Z");
    const unix_seconds due = at("2027-01-15T23:59Z");
    const unix_seconds closes = at("2027-01-22T23:59Z");
    const unix_seconds week_out = at("2027-01-29T23:59Z");
    const struct {
        const char* name;
        unix_seconds now;
        std::vector<unix_seconds> extended;
        unix_seconds ends;                      // the axis's right end
        std::size_t day_ticks;                  // the midnights after its start, to its end
        std::vector<unix_seconds> ticks_within; // own closing times drawn within it
        std::size_t past;                       // own closing times past its end
    } cases[] = {
        {"an extension a week out", at("2027-01-12T12:00Z"), {week_out}, closes, 12, {}, 1},
        {"one within and two past",
         at("2027-01-12T12:00Z"),
         {at("2027-01-20T12:00Z"), week_out, week_out + 3600},
         closes,
         12,
         {at("2027-01-20T12:00Z")},
         2},
        {"after the closing",
         at("2027-01-24T06:00Z"),
         {week_out},
         at("2027-01-24T06:00Z"),
         14,
         {},
         1},
        {"no extension", at("2027-01-12T12:00Z"), {}, closes, 12, {}, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        term_chart_view view;
        view.students = 3;
        view.first_downloads = {first, first + 3600};
        view.first_hand_ins = {first + 7200};
        view.times.due = due;
        view.times.closes = closes;
        view.extended_closes = each.extended;
        view.now = each.now;
        const std::string chart = term_chart(view, "<p>CAPTION</p>\n");

        // The baseline runs the length of the axis, so its two ends give the scale on which `x`
        // places a moment. In the first case the axis covers 1,094,340 s and the due time is
        // 489,540 s in, at 0.447 of the way. An extension that stretched the axis would shift
        // these places by more than the tolerance.
        const double from_x = x_of(chart, "class=\"baseline\"");
        std::smatch right;
        ASSERT_TRUE(std::regex_search(chart, right,
                                      std::regex("class=\"baseline\"[^>]* x2=\"([0-9.]+)\"")));
        const double to_x = std::stod(right[1]);
        const auto x = [&](unix_seconds moment) {
            return from_x + (to_x - from_x) * static_cast<double>(moment - first) /
                                static_cast<double>(each.ends - first);
        };
        EXPECT_NEAR(x_of(chart, "class=\"due\""), x(due), 0.1);
        EXPECT_NEAR(x_of(chart, "class=\"closes\""), x(closes), 0.1);
        EXPECT_NEAR(x_of(chart, "<line class=\"now\""), x(each.now), 0.1);
        EXPECT_NEAR(x_of(chart, "class=\"day\""), x(at("2027-01-11T00:00Z")), 0.1)
            << "the first midnight";
        // Up to the closing on the 22nd, the midnights are those of the 11th to the 22nd, 12 of
        // them; with the axis running on to the 24th at 06:00 there are 14.
        EXPECT_EQ(count_in(chart, "class=\"day\""), each.day_ticks);
        EXPECT_EQ(count_in(chart, "class=\"extended\""), each.ticks_within.size());
        for (const unix_seconds own : each.ticks_within) {
            // `x_of` reads the first such element, so this comparison fits cases with at most one
            // time within the axis.
            EXPECT_NEAR(x_of(chart, "class=\"extended\""), x(own), 0.1);
        }
        EXPECT_EQ(count_in(chart, ">+" + std::to_string(each.past) + "</text>"),
                  each.past == 0 ? 0U : 1U);
        // The mark at the edge is two elements however many times lie past it; the number is in
        // the "+2" beside it.
        EXPECT_EQ(count_in(chart, "class=\"extended-past\""), each.past == 0 ? 0U : 2U);
        EXPECT_EQ(count_in(chart, "<p>CAPTION</p>"), 1U);

        // Now is drawn unlike every line: neither its colour nor its dashes.
        std::smatch now;
        ASSERT_TRUE(std::regex_search(chart, now,
                                      std::regex("<line class=\"now\"[^>]* stroke=\"([^\"]+)\"")));
        const std::regex series("class=\"series\"[^>]* stroke=\"([^\"]+)\"");
        for (auto line = std::sregex_iterator(chart.begin(), chart.end(), series);
             line != std::sregex_iterator(); ++line) {
            EXPECT_NE((*line)[1], now[1]);
        }
    }
}

// The class page says each time and count once, as the chart's caption,
// and the closing as it stands: to come, then past.
TEST_F(term_chart_test, says_the_closing_as_it_stands_and_each_time_once) {
    course_settings settings;
    settings.times.due = at("2027-01-15T23:59Z");
    settings.times.closes = at("2027-01-22T23:59Z");
    // Zero until the loop sets it, which it does before the first request.
    unix_seconds now = 0;
    served_course served(
        read_whole_batch(batch_), false, settings, "",
        [](const outbound_request&) {
            return outbound_answer{0, {}, {}, "no LMS in this test", {}};
        },
        [&] { return now; });
    const std::string token = [&] {
        const std::string text = read_file(batch_ / "instructor_token.txt");
        return text.substr(0, text.find('\n'));
    }();
    const struct {
        const char* name;
        unix_seconds now;
        std::string closing; // the caption's line of it
    } cases[] = {
        {"a minute before", at("2027-01-22T23:58Z"),
         "<p>Hand-ins close: Fri 2027-01-22 23:59 +00:00.</p>\n<p class=\"notice\">The due "
         "time has passed: a hand-in now is taken and marked late.</p>\n<p class=\"notice\">"
         "Time left until hand-ins close: 1 min 0 s.</p>\n"},
        {"a minute after", at("2027-01-23T00:00Z"),
         "<p class=\"notice\">Hand-ins closed at Fri 2027-01-22 23:59 +00:00.</p>\n"},
    };
    // The cases run in order of time on one server, so the second shows a running server passing
    // its closing time.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        now = each.now;
        http_request class_page = request("GET", "/instructor");
        class_page.headers.emplace_back("authorization", "Bearer " + token);
        const std::string page = served.answer(class_page).body;
        const std::size_t caption = page.find("<figcaption id=\"term-chart-caption\">\n");
        ASSERT_NE(caption, std::string::npos) << page;
        // One unbroken text from the caption's start to the totals, so a line too many between
        // them fails as well as one missing.
        EXPECT_NE(page.find("<figcaption id=\"term-chart-caption\">\n<p>Due: Fri 2027-01-15 "
                            "23:59 +00:00.</p>\n" +
                            each.closing + "<p class=\"notice\">3 students: 0 downloaded"),
                  std::string::npos)
            << page;
        // Once closed, the page says "Hand-ins closed at" instead, so this wording has to be gone
        // while the time itself still appears once.
        EXPECT_EQ(count_in(page, "Hand-ins close:"), each.now < *settings.times.closes ? 1U : 0U);
        EXPECT_EQ(count_in(page, "2027-01-22 23:59"), 1U) << page;
        EXPECT_EQ(count_in(page, "2027-01-15 23:59"), 1U);
        EXPECT_EQ(count_in(page, "3 students"), 1U);
    }
}

} // namespace
