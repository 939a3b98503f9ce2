// A term run from the course server: due and closing times, late hand-ins
// marked and graded, the instructor's page of the class and of one student
// with its two actions, and how students reach the server. Times are given
// relative to now, never waited for.
#include "served_batch.h"

#include <sqlite3.h>

#include <regex>

namespace fs = std::filesystem;

namespace {

// A time whole minutes from the test's clock: as --due takes it in UTC, in
// the course's zone without an offset, and as the pages show it (the zone
// is UTC+1).
struct course_time {
    std::string given;
    std::string given_locally;
    std::string shown;
};

// The clock is read once, as the test starts, and every time it expects is
// counted from that reading: a minute that turns while it runs changes none.
class term_test : public served_batch_test {
  protected:
    // The base class goes first, since it sets up what the tests start from. The division drops
    // the seconds, because the formats below go no finer than minutes: 125 s becomes 120.
    void SetUp() override {
        served_batch_test::SetUp();
        this_minute_ = std::time(nullptr) / 60 * 60;
    }
    // Gives one moment in three forms. For 22:59 UTC on 15 January 2027 they are
    // "2027-01-15T22:59Z", "2027-01-15 23:59" and "Fri 2027-01-15 23:59 +01:00". A negative count
    // gives a time already past.
    course_time minutes_from_now(long minutes) const {
        const std::time_t at = this_minute_ + minutes * 60;
        // The hour is added by hand and the result broken down as UTC, so that the text does not
        // depend on the TZ of the process, which one test below changes for a while.
        const std::time_t east = at + 3600;
        std::tm utc{};
        std::tm local{};
        gmtime_r(&at, &utc);
        gmtime_r(&east, &local);
        // The longest of the three, such as "Fri 2027-01-15 23:59 +01:00", takes 27 characters and
        // its terminator.
        char given[32];
        char given_locally[32];
        char shown[32];
        std::strftime(given, sizeof given, "%Y-%m-%dT%H:%MZ", &utc);
        std::strftime(given_locally, sizeof given_locally, "%Y-%m-%d %H:%M", &local);
        std::strftime(shown, sizeof shown, "%a %Y-%m-%d %H:%M +01:00", &local);
        return {given, given_locally, shown};
    }

  private:
    // Set in SetUp; until then `minutes_from_now` would count from 1970.
    std::time_t this_minute_ = 0;
};

// The rows of grade --per-student on the server's database, with `options`,
// each hand-in's time (ISO 8601, +01:00) as TIME.
std::string graded_per_student(const fs::path& batch,
                               const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments{"grade", "--per-student"};
    // Options go before the two positional arguments, the batch folder and the database.
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {batch.string(), (batch / "course.sqlite").string()});
    const run_result graded = run_tool(arguments);
    EXPECT_EQ(graded.exit_status, 0) << graded.errors;
    // Matches times at +01:00 and no other offset, so a row written in another zone keeps its time
    // and fails the comparison. The extension test relies on this.
    static const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+01:00");
    return std::regex_replace(graded.output, time, "TIME");
}

// The columns of one row per student, the same from `grade --per-student` and from the server's
// grades.csv. The per-hand-in form ends at `late`, without `answers` and `points`.
const std::string header =
    "student_id,note,set,result,owner_set,shared_password_of,handed_in,late,answers,points\n";
// The rows of the two students who hand in nothing in most tests. This note holds a comma, so it
// has to be quoted, and the ID has to keep its leading zeros.
const std::string second_no_answer =
    "00004711,\"both at the high end, and leading zeros\",02,no answer,,,,,0,0\n";
const std::string third_no_answer = "20270003,lengths drawn,03,no answer,,,,,0,0\n";

// `text` as one CSV field.
std::string csv_field(const std::string& text) {
    // Quotes the field whether it needs it or not, and doubles each quote inside: a"b becomes
    // "a""b".
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

bool has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

// `text` as HTML shows it.
std::string escaped(const std::string& text) {
    // Goes through the text once, character by character, so the & of an entity just written is
    // not escaped again: <i> becomes &lt;i&gt;. The apostrophe is written as &#39;, the form the
    // pages use.
    std::string html;
    for (const char c : text) {
        html += c == '&'    ? "&amp;"
                : c == '<'  ? "&lt;"
                : c == '>'  ? "&gt;"
                : c == '"'  ? "&quot;"
                : c == '\'' ? "&#39;"
                            : std::string(1, c);
    }
    return html;
}

// The instructor's session and the form token of their pages.
signed_in instructor_signed_in(httplib::Client& client, const std::string& token) {
    // Signs in with the token, keeps the cookie up to its attributes, then loads the class page
    // for its form token. Reading pages takes the cookie alone; the instructor's actions need
    // both. If the page holds no form token, the field stays empty.
    const std::string cookie =
        set_cookie_of(client.Post("/instructor/sign-in", httplib::Params{{"token", token}}));
    signed_in instructor{cookie.substr(0, cookie.find(';')), ""};
    const std::string page = client.Get("/instructor", {{"Cookie", instructor.cookie}})->body;
    std::smatch found;
    if (std::regex_search(page, found, std::regex("name=\"form_token\" value=\"([0-9a-f]+)\""))) {
        instructor.form_token = found[1];
    }
    return instructor;
}

TEST_F(term_test, takes_a_hand_in_after_the_due_time_and_marks_it_late) {
    // Now lies between the two times, an hour after the one and two days before the other: the
    // stretch in which a hand-in is taken but late.
    const course_time due = minutes_from_now(-60);
    const course_time closes = minutes_from_now(2 * 24 * 60);
    const auto server =
        start({"--due", due.given, "--closes", closes.given, "--late-points", "0.5"});
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // The wrong answer goes first so that the correct one after it decides, while both stay late
    // and both are listed.
    EXPECT_EQ(hand_in(*client, first, "not-it"), 303);
    EXPECT_EQ(hand_in(*client, first, students_[0].password), 303);

    const std::string page = client->Get("/student", {{"Cookie", first.cookie}})->body;
    EXPECT_TRUE(has(page, "<header><p>batch</p></header>"))
        << "the batch folder's name, given no title";
    EXPECT_TRUE(has(page, "<p>Due: " + due.shown + ".</p>")) << page;
    EXPECT_TRUE(has(page, "<p>Hand-ins close: " + closes.shown + ".</p>"));
    EXPECT_TRUE(has(page, "The due time has passed: a hand-in now is taken and marked late."));
    // The result has to be followed directly by the "Signed in as" line, which is how the pattern
    // shows that no further line about the result stands between them.
    EXPECT_TRUE(std::regex_search(
        page, std::regex("<p class=\"notice\">Your result: correct, handed in late at "
                         "[A-Z][a-z]{2} \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+01:00.</p>\n"
                         "<p>Signed in as")))
        << "the result that decides, at the top of the page, and no other line of it";
    // The newest comes first: the correct row is followed by another row, while the earlier wrong
    // one ends the table.
    EXPECT_TRUE(has(page, "<td>correct, late</td></tr>\n<tr>"));
    EXPECT_TRUE(has(page, "<td>not correct, late</td></tr>\n</table>"));
    // The wrong and the correct hand-in both count against the limit: 20 - 2 = 18.
    EXPECT_TRUE(has(page, "Hand-ins left before the limit: 18 (the limit is 20 in 10 minutes)."));
    const signed_in instructor = instructor_signed_in(*client, token());
    EXPECT_TRUE(has(client->Get("/instructor", {{"Cookie", instructor.cookie}})->body,
                    "; 2 late hand-ins."))
        << "the totals count late hand-ins, also where a later one decides";

    // No options are given, so the due time and the 0.5 points for a late correct answer can come
    // from the database alone. Both hand-ins count as answers.
    EXPECT_EQ(graded_per_student(batch_),
              header + "20270001,both lengths at the low end,01,correct,,,TIME,yes,2,0.5\n" +
                  second_no_answer + third_no_answer)
        << "the server's due time and late points, kept in its database";
    // With the due time moved to an hour from now, the same hand-in is on time and earns the full
    // point. An option given to `grade` goes before what the server kept.
    EXPECT_EQ(graded_per_student(batch_, {"--due", minutes_from_now(60).given}),
              header + "20270001,both lengths at the low end,01,correct,,,TIME,no,2,1\n" +
                  second_no_answer + third_no_answer)
        << "grade's own due time";
}

// A classmate's password, then a word of no one's: the grade is decided by
// the last, and every grades file still names whose password was handed in.
TEST_F(term_test, keeps_a_shared_password_in_every_grades_file_whatever_came_after) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*client, first, students_[1].password), 303);
    ASSERT_EQ(hand_in(*client, first, "no-ones-password"), 303);
    const std::string first_row = "20270001,both lengths at the low end,01,";
    // The last hand-in decides, as neither is correct, so the result is "wrong" and its
    // `owner_set` is empty. `shared_password_of` still names the classmate from the earlier
    // hand-in.
    const std::string per_student =
        header + first_row + "wrong,,00004711,TIME,no,2,0\n" + second_no_answer + third_no_answer;
    const std::string sharing = "; 1 student handed in another student's password\n";
    static const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+01:00");
    const std::string database = (batch_ / "course.sqlite").string();
    const struct {
        const char* file;
        std::vector<std::string> arguments; // of grade; none: the server's grades.csv
        std::string rows;
        std::string summary;
    } files[] = {
        {"the server's grades.csv", {}, per_student, ""},
        {"grade, per student",
         {"grade", "--per-student", batch_.string(), database},
         per_student,
         "0 correct, 1 wrong, 0 another student's password, 0 not in batch, 2 no answer" + sharing},
        {"grade, per hand-in",
         {"grade", batch_.string(), database},
         "student_id,note,set,result,owner_set,shared_password_of,handed_in,late\n" + first_row +
             "another student's password,02,00004711,TIME,no\n" + first_row +
             "wrong,,,TIME,no\n"
             "00004711,\"both at the high end, and leading zeros\",02,no answer,,,,\n"
             "20270003,lengths drawn,03,no answer,,,,\n",
         "0 correct, 1 wrong, 1 another student's password, 0 not in batch, 2 no answer" + sharing},
        // An LMS takes a column it does not know for an assignment of its
        // own: the summary tells it instead.
        {"grade, into the LMS's column",
         {"grade", "--per-student", "--lms-column", "note", batch_.string(), database},
         "student_id,note\n20270001,0\n00004711,\n20270003,\n",
         "0 correct, 1 wrong, 0 another student's password, 0 not in batch, 2 no answer" + sharing},
    };
    // The summaries count the rows of their own kind. Per student there are 3: one wrong and two
    // without an answer. Per hand-in there are 4, as the classmate's password has a row to itself.
    // The sharing at the end counts students, so it is 1 in both.
    for (const auto& each : files) {
        SCOPED_TRACE(each.file);
        // No arguments stands for the file the server hands out over HTTP, which comes without a
        // summary.
        if (each.arguments.empty()) {
            const httplib::Result grades =
                client->Get("/instructor/grades.csv", {{"Authorization", "Bearer " + token()}});
            ASSERT_EQ(grades->status, 200);
            EXPECT_EQ(std::regex_replace(grades->body, time, "TIME"), each.rows);
            continue;
        }
        const run_result graded = run_tool(each.arguments);
        EXPECT_EQ(graded.exit_status, 0) << graded.errors;
        EXPECT_EQ(std::regex_replace(graded.output, time, "TIME"), each.rows);
        // `grade` writes the rows to its output and the summary to its error stream, also when it
        // succeeds, so text here is no failure.
        EXPECT_EQ(graded.errors, each.summary);
    }
}

TEST_F(term_test, takes_nothing_after_the_closing_time_and_still_hands_out) {
    const course_time closes = minutes_from_now(-5);
    const auto server = start({"--due", minutes_from_now(-60).given, "--closes", closes.given});
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // Posted directly and not through `hand_in`, because the page that answers is checked too. The
    // answer is the student's correct password, so nothing but the time can be the reason for
    // refusing it.
    const httplib::Result refused = client->Post(
        "/student/answers", {{"Cookie", first.cookie}},
        httplib::Params{{"form_token", first.form_token}, {"answer", students_[0].password}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(
        has(refused->body, "<p class=\"notice\"><strong>Not handed in: hand-ins closed at " +
                               closes.shown + ".</strong></p>"))
        << "a form loaded before the closing time says it was not taken";
    const std::string page = client->Get("/student", {{"Cookie", first.cookie}})->body;
    // The refusal and a page loaded afterwards have to agree, so both go through the same checks.
    for (const std::string& shown : {refused->body, page}) {
        EXPECT_TRUE(has(shown, "<p class=\"notice\">Hand-ins closed at " + closes.shown + ".</p>"))
            << shown;
        EXPECT_FALSE(has(shown, "action=\"/student/answers\"")) << "no hand-in form";
        EXPECT_FALSE(has(shown, "The due time has passed")) << "closed, and nothing else";
        EXPECT_FALSE(has(shown, "Hand-ins close:"));
    }
    EXPECT_EQ(client->Get("/student/bundle", {{"Cookie", first.cookie}})->status, 200);
    // The refused answer leaves no trace: the student stands at "no answer" with 0 answers, as if
    // it had not been sent.
    EXPECT_EQ(graded_per_student(batch_),
              header + "20270001,both lengths at the low end,01,no answer,,,,,0,0\n" +
                  second_no_answer + third_no_answer)
        << "nothing recorded";
}

TEST_F(term_test, keeps_its_times_and_title_through_a_restart) {
    // An hour and a half ahead, so that the page says "1 h" and some minutes for the first half
    // hour of the run; the minutes are left open, as they depend on how long the restart takes.
    const course_time due = minutes_from_now(90);
    {
        // The due time is given without an offset here, to be read in the course's zone. The title
        // holds markup characters: the log shows them as they are, the page as entities. The
        // server ends with the block, before the next one starts on the same batch.
        const auto server = start({"--due", due.given_locally, "--title", "Security <101>"});
        EXPECT_TRUE(server->logs("\ncourse: Security <101>\ndue: " + due.shown + "\n"))
            << "what the instructor checks at the start";
        const auto client = server->client();
        const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
        EXPECT_EQ(hand_in(*client, first, students_[0].password), 303);
    }
    // Started with no options, so the title and the due time can come from nowhere but what the
    // first run kept.
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const std::string page = client->Get("/student", {{"Cookie", first.cookie}})->body;
    EXPECT_TRUE(has(page, "<header><p>Security &lt;101&gt;</p></header>")) << page;
    EXPECT_TRUE(has(page, "<p>Due: " + due.shown + ".</p>"));
    EXPECT_TRUE(std::regex_search(
        page, std::regex("<p class=\"notice\">Time left until the due time: 1 h \\d+ min.</p>")))
        << "in the last day";
    EXPECT_TRUE(has(page, "<td>correct</td>"));
    EXPECT_EQ(graded_per_student(batch_),
              header + "20270001,both lengths at the low end,01,correct,,,TIME,no,1,1\n" +
                  second_no_answer + third_no_answer);
}

TEST_F(term_test, refuses_times_and_addresses_that_are_none) {
    const std::string submissions = write("submissions.csv", "student_id,answer\n").string();
    // In turn: a word, a day that 2027 does not have, an offset without minutes, a closing before
    // the due time, more than a full point for a late answer, and an address that is not HTTP. The
    // last two ask `grade` for `--due` and `--lms-column` without `--per-student`, which goes with
    // them wherever they are accepted in these tests.
    const std::vector<std::string> refused[] = {
        {"serve", "--due", "tomorrow", batch_.string()},
        {"serve", "--due", "2027-02-29 10:00", batch_.string()},
        {"serve", "--due", "2027-01-15T23:59+01", batch_.string()},
        {"serve", "--due", "2027-01-15T23:59Z", "--closes", "2027-01-15T23:58Z", batch_.string()},
        {"serve", "--late-points", "1.5", batch_.string()},
        {"serve", "--public-url", "ftp://course.example.edu/", batch_.string()},
        {"grade", "--due", "2027-01-15T23:59Z", batch_.string(), submissions},
        {"grade", "--lms-column", "Lab 1", batch_.string(), submissions},
    };
    for (const std::vector<std::string>& arguments : refused) {
        const run_result run = run_tool(arguments);
        // Status 2 is for arguments that are refused as such; a well-formed command naming an
        // unknown student gives 1. The message prints two arguments after the first two, so a list
        // added here needs at least four.
        EXPECT_EQ(run.exit_status, 2) << arguments[2] << ' ' << arguments[3] << '\n' << run.errors;
    }
    // Arguments are judged before the database is made, so a refused command leaves the batch
    // folder without one.
    EXPECT_FALSE(fs::exists(batch_ / "course.sqlite")) << "nothing changed";
}

TEST_F(term_test, shows_the_class_with_totals_shared_answers_and_sorting) {
    const course_time due = minutes_from_now(60);
    const auto server = start({"--due", due.given});
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const signed_in third = sign_in(*client, students_[2].id, students_[2].code);
    client->Get("/student/bundle", {{"Cookie", first.cookie}});
    EXPECT_EQ(hand_in(*client, first, students_[0].password), 303);
    // The third student hands in the first one's password and then a guess. The guess decides
    // their result, but they stay counted as having shared an answer and stay highlighted.
    EXPECT_EQ(hand_in(*client, third, students_[0].password), 303);
    EXPECT_EQ(hand_in(*client, third, "guess"), 303);
    const signed_in instructor = instructor_signed_in(*client, token());

    // Plain `hand-ins` puts the most first and `-hand-ins` the fewest, the other way round from
    // `id`, where the plain form ascends.
    const std::string by_hand_ins =
        client->Get("/instructor?sort=hand-ins", {{"Cookie", instructor.cookie}})->body;
    EXPECT_TRUE(has(by_hand_ins, "<p class=\"notice\">3 students: 1 downloaded, 2 handed in, 1 "
                                 "correct, 1 shared an answer, 1 no answer; 0 late "
                                 "hand-ins.</p>"))
        << by_hand_ins;
    EXPECT_TRUE(has(by_hand_ins, "<p>Due: " + due.shown + ".</p>")) << "the term, as it is now";
    // Groups: the highlighting, if present, then the ID, the result and the number of hand-ins. A
    // regex iterator keeps a pointer to its expression, so `row` has to outlive the loops; being
    // static, it can also be used inside the lambda below.
    static const std::regex row(
        "<tr( class=\"shared\")?><td data-label=\"ID\"><a class=\"unbroken\" "
        "href=\"/instructor/students/(\\d+)\">\\d+</a></td><td data-label=\"Name\"></td>"
        "<td data-label=\"Result\">([^<]*)</td><td data-label=\"Hand-ins\">(\\d+)</td>");
    std::vector<std::string> rows;
    for (std::sregex_iterator each(by_hand_ins.begin(), by_hand_ins.end(), row), end; each != end;
         ++each) {
        // `matched` tells whether the optional group took part, that is, whether the row carries
        // the class "shared".
        rows.push_back((*each)[2].str() + " " + (*each)[3].str() + " " + (*each)[4].str() +
                       ((*each)[1].matched ? " highlighted" : ""));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"20270003 not correct 2 highlighted",
                                              "20270001 correct 1", "00004711 no answer 0"}))
        << "most hand-ins first; the last of equals decides a wrong result, and another "
           "student's password is highlighted";
    // The order of the IDs on a page.
    const auto ids_on = [&](const std::string& target) {
        const std::string shown = client->Get(target, {{"Cookie", instructor.cookie}})->body;
        std::vector<std::string> ids;
        for (std::sregex_iterator each(shown.begin(), shown.end(), row), end; each != end; ++each) {
            ids.push_back((*each)[2].str());
        }
        return std::make_pair(ids, shown);
    };
    const struct {
        const char* target;
        std::vector<std::string> ids;
        const char* id_heading; // where the ID column's heading leads
    } orders[] = {
        {"/instructor", {"20270001", "00004711", "20270003"}, "sort=id"},
        {"/instructor?sort=id", {"00004711", "20270001", "20270003"}, "sort=-id"},
        {"/instructor?sort=-id", {"20270003", "20270001", "00004711"}, "sort=id"},
        {"/instructor?sort=-hand-ins", {"00004711", "20270001", "20270003"}, "sort=id"},
    };
    // Without a sort the rows keep the order of the class list, and the heading leads to the
    // ascending order; once sorted by ID, it leads to the reverse. IDs with leading zeros come
    // first when ascending.
    for (const auto& each : orders) {
        SCOPED_TRACE(each.target);
        const auto [ids, shown] = ids_on(each.target);
        EXPECT_EQ(ids, each.ids);
        EXPECT_TRUE(
            has(shown, std::string("<a href=\"/instructor?") + each.id_heading + "\">ID</a>"))
            << "a second click on a heading reverses its order";
    }
}

TEST_F(term_test, lets_the_instructor_renew_a_code_and_lift_a_lock_from_a_students_page) {
    const auto server = start();
    const auto client = server->client();
    const student_of_batch& first = students_[0];
    const signed_in student = sign_in(*client, first.id, first.code);
    EXPECT_EQ(hand_in(*client, student, students_[1].password), 303);
    // The guesses come from a second address, because failures are counted for an address and an
    // ID together. The student's own session, opened from the first address, is not touched by
    // them.
    const auto guesser = server->client_from("127.0.0.2");
    for (std::size_t i = 0; i < served_limits.failures_per_address_and_id; ++i) {
        sign_in(*guesser, first.id, "wrong");
    }
    // The code is the right one here, so the missing cookie shows the lock and not a failed guess.
    ASSERT_EQ(sign_in(*guesser, first.id, first.code).cookie, "") << "locked out";
    const signed_in instructor = instructor_signed_in(*client, token());
    const std::string path = "/instructor/students/" + first.id;

    const std::string page = client->Get(path, {{"Cookie", instructor.cookie}})->body;
    EXPECT_TRUE(std::regex_search(
        page, std::regex("<tr class=\"shared\"><td>[A-Z][a-z]{2} \\d{4}-\\d\\d-\\d\\d "
                         "\\d\\d:\\d\\d:\\d\\d \\+01:00</td>")))
        << page;
    EXPECT_TRUE(has(page, "</td><td>" + escaped(students_[1].password) +
                              "</td><td>another student&#39;s password</td><td>no</td>"
                              "<td><a href=\"/instructor/students/" +
                              students_[1].id + "\">" + students_[1].id + "</a></td></tr>"))
        << "each hand-in with its answer, for the instructor";
    EXPECT_EQ(client->Get("/instructor/students/20279999", {{"Cookie", instructor.cookie}})->status,
              404);
    EXPECT_EQ(client->Get(path)->status, 401) << "the instructor's alone";
    // Gives a form token that is genuine but belongs to a student's session, the second of the
    // three tried below.
    const signed_in student_form = sign_in(*client, students_[1].id, students_[1].code);
    for (const char* action : {"/renew-code", "/lift-lock"}) {
        SCOPED_TRACE(action);
        // The bearer token is enough to read the instructor's pages, but not to act: an action
        // needs the form token of a signed-in session, which a script holding the token alone does
        // not have.
        EXPECT_EQ(
            client->Post(path + action, {{"Authorization", "Bearer " + token()}}, "", "")->status,
            403)
            << "not without the form of the instructor's own page";
        // No token, a student's token, and the instructor's own with one character added: the
        // token has to match whole, and a correct beginning is not enough.
        for (const std::string& form_token :
             {std::string(), student_form.form_token, instructor.form_token + "0"}) {
            EXPECT_EQ(client
                          ->Post(path + action, {{"Cookie", instructor.cookie}},
                                 httplib::Params{{"form_token", form_token}})
                          ->status,
                      403)
                << "a form not from the instructor's page: '" << form_token << "'";
        }
    }
    // Checks the effects and not just the statuses: after all the refused requests the address is
    // still locked out and students.csv still holds the old code, in its last column.
    ASSERT_EQ(sign_in(*guesser, first.id, first.code).cookie, "") << "the lock stands";
    EXPECT_EQ(students_listed(batch_)[0].back(), first.code) << "the code stands";

    // Each action is a POST answered with 303, and its page a GET that a
    // reload repeats without doing it again.
    const auto acted = [&](const char* action) {
        // Posts with the instructor's cookie and token, then loads the page it is sent to twice
        // and returns both, so the caller can compare the first view with a reload.
        const httplib::Result posted =
            client->Post(path + action, {{"Cookie", instructor.cookie}},
                         httplib::Params{{"form_token", instructor.form_token}});
        EXPECT_EQ(posted->status, 303) << action;
        const std::string to = posted->get_header_value("Location");
        EXPECT_EQ(to.rfind(path + "?notice=", 0), 0U) << to;
        const std::string first_shown = client->Get(to, {{"Cookie", instructor.cookie}})->body;
        return std::make_pair(first_shown, client->Get(to, {{"Cookie", instructor.cookie}})->body);
    };
    // The lock is lifted before the code is renewed, because the sign-in that proves it uses the
    // old code, which stops working below.
    const auto [lifted, lifted_again] = acted("/lift-lock");
    // Lifting a lock has nothing secret to show, so the reload says the same as the first view;
    // the new access code below is treated differently.
    for (const std::string& shown : {lifted, lifted_again}) {
        EXPECT_TRUE(
            has(shown, "The sign-in lock is lifted: " + first.id + " can sign in again at once."));
    }
    EXPECT_NE(sign_in(*guesser, first.id, first.code).cookie, "");

    const auto [renewed, reloaded] = acted("/renew-code");
    std::smatch code;
    // Takes the code from the page as three groups of four, from lower-case letters and the digits
    // 2 to 9, to sign in with it and to look for it where it must not appear.
    ASSERT_TRUE(std::regex_search(renewed, code,
                                  std::regex("New access code for " + first.id +
                                             ": ([a-z2-9]{4}-[a-z2-9]{4}-[a-z2-9]{4}) \\(shown "
                                             "only here; also in [^)]*students.csv\\)")))
        << renewed;
    EXPECT_TRUE(std::regex_search(reloaded, std::regex("The new access code for " + first.id +
                                                       " was shown once, on this page; it is in "
                                                       "[^ ]*students.csv. The old code no longer "
                                                       "signs in.")))
        << reloaded;
    EXPECT_FALSE(has(reloaded, code[1].str())) << "a reload shows no code, and renews nothing";
    // The file holds the code that was shown first, which also proves that the reload made no
    // other.
    EXPECT_EQ(students_listed(batch_)[0].back(), code[1].str());
    // The student signed in with the old code before the renewal. The redirect in place of the
    // page shows that a session already open ends too, and not just later sign-ins.
    EXPECT_EQ(client->Get("/student", {{"Cookie", student.cookie}})->status, 303)
        << "the old code's session is ended";
    EXPECT_EQ(sign_in(*client, first.id, first.code).cookie, "");
    EXPECT_NE(sign_in(*client, first.id, code[1].str()).cookie, "");
    EXPECT_FALSE(has(client->Get(path, {{"Cookie", instructor.cookie}})->body, code[1].str()))
        << "shown once";
}

// An extension gives one student their own times: from the instructor's
// page or the command line, taken up by the running server, applied by grade
// in the course's zone whatever its shell's, and taken back the same ways.
TEST_F(term_test, gives_one_student_their_own_times_and_takes_them_back) {
    // Both of the course's times are past, so a hand-in that is taken below can owe it to nothing
    // but an extension.
    const auto server =
        start({"--due", minutes_from_now(-60).given, "--closes", minutes_from_now(-5).given});
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const signed_in second = sign_in(*client, students_[1].id, students_[1].code);
    ASSERT_EQ(hand_in(*client, first, "before the extension"), 403) << "closed";
    const signed_in instructor = instructor_signed_in(*client, token());
    const std::string path = "/instructor/students/" + students_[0].id;
    // Returns the answer unchecked, as the tests need refusals and grants alike. Two empty times
    // take the extension back.
    const auto extend = [&](const std::string& due, const std::string& closes) {
        return client->Post(path + "/extend", {{"Cookie", instructor.cookie}},
                            httplib::Params{{"form_token", instructor.form_token},
                                            {"due", due},
                                            {"closes", closes}});
    };

    const course_time due = minutes_from_now(60);
    const course_time before_due = minutes_from_now(30);
    const struct {
        std::string due;
        std::string closes;
        std::string says;
    } refused[] = {
        {"tomorrow", "", "Not extended: &quot;tomorrow&quot; is no time; give one as "},
        {due.given, "2027-02-30 10:00", "Not extended: &quot;2027-02-30 10:00&quot; is no time"},
        {"0001-01-01 00:00", "",
         "Not extended: &quot;0001-01-01 00:00&quot; is no time; give one as "
         "2027-01-15T23:59+01:00, 2027-01-15T22:59Z or 2027-01-15 23:59 (in the time zone of "
         "TZ), in the years 2000 to 2099."},
        {due.given, "2100-01-01 00:00", "Not extended: &quot;2100-01-01 00:00&quot; is no time"},
        {due.given, before_due.given,
         "Not extended: hand-ins would close (" + before_due.shown +
             ") before the due time; give a closing time at or after it."},
    };
    // The messages are compared as the page shows them, with &quot; around the text that was
    // typed. The cases cover a word, a day that does not exist, years on either side of 2000 to
    // 2099, and a closing time before the due time.
    for (const auto& each : refused) {
        const httplib::Result answered = extend(each.due, each.closes);
        EXPECT_EQ(answered->status, 400) << each.due << ' ' << each.closes;
        EXPECT_TRUE(has(answered->body, each.says)) << answered->body;
    }
    EXPECT_EQ(hand_in(*client, first, "still closed"), 403) << "a refused extension keeps nothing";

    // With no closing time given, the later of the two would decide nothing if the course's
    // closing, 5 minutes ago, were kept: the student would still be shut out. The due time, an
    // hour from now, serves as the closing instead.
    const httplib::Result granted = extend(due.given_locally, "");
    ASSERT_EQ(granted->status, 303);
    EXPECT_TRUE(has(
        client->Get(granted->get_header_value("Location"), {{"Cookie", instructor.cookie}})->body,
        "Extended: " + students_[0].id + " is due " + due.shown +
            ", and their "
            "hand-ins close " +
            due.shown + "."))
        << "without its own closing time, at its due time: the course's has passed";
    EXPECT_EQ(hand_in(*client, first, students_[0].password), 303) << "on time, by the extension";
    // The second student, who has no extension, is the control: the course as a whole has not been
    // opened again.
    EXPECT_EQ(hand_in(*client, second, students_[1].password), 403) << "the others stay closed";
    const std::string student_page = client->Get("/student", {{"Cookie", first.cookie}})->body;
    EXPECT_TRUE(has(student_page, "<p>Your instructor gave you an extension: these times are "
                                  "your own.</p>\n<p>Due: " +
                                      due.shown + ".</p>\n<p>Hand-ins close: " + due.shown +
                                      ".</p>\n"))
        << student_page;
    EXPECT_TRUE(
        has(client->Get("/instructor?sort=extension", {{"Cookie", instructor.cookie}})->body,
            "<td data-label=\"Extension\">due " + due.shown + "; closes " + due.shown + "</td>"));

    // The course's zone is UTC+1 (TZ=XST-1 where the server started): grade
    // shows it from a shell in another.
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(graded_per_student(batch_),
              header + "20270001,both lengths at the low end,01,correct,,,TIME,no,1,1\n" +
                  second_no_answer + third_no_answer)
        << "the extension, applied by grade";
    // Put back before the commands that follow, which run in this process's environment.
    setenv("TZ", "XST-1", 1);

    const std::string later = minutes_from_now(120).given;
    // The command runs as a process of its own while the server is up. The next hand-in is
    // accepted without a restart, so the server looks at the kept extension when the hand-in
    // comes.
    const run_result by_command = run_tool(
        {"serve", "--extend", students_[1].id, "--due", later, "--closes", later, batch_.string()});
    EXPECT_EQ(by_command.exit_status, 0) << by_command.errors;
    EXPECT_EQ(hand_in(*client, second, students_[1].password), 303)
        << "taken up by the running server";
    // Naming the student without any times takes the extension back, as two empty fields do on the
    // page.
    EXPECT_EQ(run_tool({"serve", "--extend", students_[1].id, batch_.string()}).exit_status, 0);
    EXPECT_EQ(hand_in(*client, second, students_[1].password), 403) << "taken back";
    ASSERT_EQ(extend("", "")->status, 303);
    EXPECT_EQ(hand_in(*client, first, students_[0].password), 403) << "taken back";
    // The arguments are well formed and the student is what is missing, hence 1 and not the 2 of
    // refused arguments.
    EXPECT_EQ(
        run_tool({"serve", "--extend", "20279999", "--due", later, batch_.string()}).exit_status, 1)
        << "no such student";
}

// Runs `sql` on the database `file`; fails the test when it fails.
void change_database(const fs::path& file, const std::string& sql) {
    // `sqlite3_open` creates the file when there is none, which one test uses to lay down a
    // database before the server has run. `sqlite3_exec` runs the statements one after another and
    // stops at the first that fails.
    sqlite3* db = nullptr;
    // In a helper this returns from the helper alone; the test that called it goes on, marked as
    // failed.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    // Needed for the message SQLite allocates on failure; on success the pointer is null and this
    // does nothing.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Into the LMS: a student without a hand-in gets no 0 while they may still
// hand in, and 0 once hand-ins are closed.
TEST_F(term_test, leaves_the_lms_cell_empty_while_hand_ins_are_open) {
    {
        const auto server =
            start({"--due", minutes_from_now(-60).given, "--closes", minutes_from_now(60).given});
        const auto client = server->client();
        const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
        ASSERT_EQ(hand_in(*client, first, students_[0].password), 303);
    }
    // Moved to half an hour before the due time, so that the hand-in is on time and worth all 10
    // points, and lies well before either closing time used below.
    change_database(batch_ / "course.sqlite",
                    "UPDATE hand_ins SET at = '" + minutes_from_now(-90).given + "'");
    // One point is scaled by the points possible, 10, and the column takes the name given to
    // `--lms-column`, which may hold a space.
    const auto imported = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"grade", "--per-student",     "--lms-column",
                                           "Lab 1", "--points-possible", "10"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {batch_.string(), (batch_ / "course.sqlite").string()});
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        return run.output;
    };
    EXPECT_EQ(imported({}), "student_id,Lab 1\n20270001,10\n00004711,\n20270003,\n")
        << "open: the others may still hand in";
    // The closing time given here goes before the one the server kept, an hour ahead. One minute
    // ago is enough to turn the two empty cells into 0, and the hand-in of 90 minutes ago still
    // counts.
    EXPECT_EQ(imported({"--closes", minutes_from_now(-1).given}),
              "student_id,Lab 1\n20270001,10\n00004711,0\n20270003,0\n")
        << "closed";
}

// A Moodle participants list has no Points Possible row: grade takes the
// points possible serve keeps, unless given its own.
TEST_F(term_test, scales_the_lms_points_to_the_points_possible_serve_keeps) {
    // A batch in a folder of its own, beside the fixture's, with its IDs under the heading "ID
    // number". The helpers that work on `batch_` do not apply here, so the server and the `grade`
    // arguments are put together by hand.
    const fs::path moodle = path("moodle");
    const std::vector<student_of_batch> students =
        make_served_batch(moodle,
                          write("participants.csv", "First name,Last name,ID number,Email address\n"
                                                    "Jane,Doe,20270001,jane@example.edu\n"
                                                    "Rick,Roe,20270002,rick@example.edu\n"),
                          "ID number");
    {
        // `--points-possible` is given to the server alone. Its block ends before `grade` runs, so
        // the 10 in the first result must have been read from the database.
        course_server server(moodle, path("moodle.log"), {"--points-possible", "10"});
        ASSERT_FALSE(server.address().empty()) << read_file(path("moodle.log"));
        const auto client = server.client();
        const signed_in first = sign_in(*client, students[0].id, students[0].code);
        ASSERT_EQ(hand_in(*client, first, students[0].password), 303);
    }
    const auto imported = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"grade", "--per-student", "--lms-column",
                                           "Assignment: Lab 1 (Real)"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {moodle.string(), (moodle / "course.sqlite").string()});
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        return run.output;
    };
    EXPECT_EQ(imported({}), "ID number,Assignment: Lab 1 (Real)\n20270001,10\n20270002,\n");
    // An option of its own goes before the kept value: the same correct answer gives 4 in place of
    // 10. The student with nothing handed in stays empty, as no closing time is set.
    EXPECT_EQ(imported({"--points-possible", "4"}),
              "ID number,Assignment: Lab 1 (Real)\n20270001,4\n20270002,\n");
}

// The record for an academic-integrity case: who signed in, downloaded and
// handed in what kind of answer, when and from where; never a code, a
// cookie, a token or an answer.
TEST_F(term_test, exports_the_record_of_sign_ins_downloads_and_hand_ins) {
    const auto server = start();
    const auto client = server->client();
    const auto elsewhere = server->client_from("127.0.0.2");
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", first.cookie}})->status, 200);
    // The second download is there to leave no line: the record expected below has a single
    // download, the first.
    ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", first.cookie}})->status, 200);
    // The same student from a second address, so that the record has to keep the address of every
    // event and not one for each student.
    const signed_in again = sign_in(*elsewhere, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*elsewhere, again, students_[1].password), 303);
    ASSERT_EQ(hand_in(*client, first, students_[0].password), 303);

    // Seconds apart, as people act: within one second the record cannot
    // tell the order of a sign-in, a download and a hand-in.
    change_database(batch_ / "course.sqlite",
                    "UPDATE sign_ins SET at = CASE address WHEN '127.0.0.1' "
                    "THEN '2026-01-01T10:00:00Z' ELSE '2026-01-01T10:02:00Z' END; "
                    "UPDATE downloads SET first_at = '2026-01-01T10:01:00Z'; "
                    "UPDATE hand_ins SET at = CASE address WHEN '127.0.0.2' "
                    "THEN '2026-01-01T10:03:00Z' ELSE '2026-01-01T10:04:00Z' END;");
    EXPECT_EQ(client->Get("/instructor/record.csv")->status, 401);
    const httplib::Result record =
        client->Get("/instructor/record.csv", {{"Authorization", "Bearer " + token()}});
    ASSERT_EQ(record->status, 200);
    EXPECT_EQ(record->get_header_value("Content-Disposition"),
              "attachment; filename=\"record.csv\"");
    const std::string& id = students_[0].id;
    // The times are the UTC ones written above, an hour on: 10:00Z shows as 11:00+01:00. For the
    // classmate's password the record gives the set it belongs to, 02, and not the password.
    // Sign-ins and the download have no result, so their last three columns are empty.
    EXPECT_EQ(record->body, "time,student_id,event,address,result,owner_set,late\n"
                            "2026-01-01T11:00:00+01:00," +
                                id +
                                ",sign-in,127.0.0.1,,,\n"
                                "2026-01-01T11:01:00+01:00," +
                                id +
                                ",first download,127.0.0.1,,,\n"
                                "2026-01-01T11:02:00+01:00," +
                                id +
                                ",sign-in,127.0.0.2,,,\n"
                                "2026-01-01T11:03:00+01:00," +
                                id +
                                ",hand-in,127.0.0.2,another student's "
                                "password,02,no\n"
                                "2026-01-01T11:04:00+01:00," +
                                id + ",hand-in,127.0.0.1,correct,,no\n");
    // The cookie is searched for by its value, the part after '=', since the name would not be in
    // the file in any case.
    for (const std::string& secret :
         {students_[0].code, students_[0].password, students_[1].password, token(),
          first.cookie.substr(first.cookie.find('=') + 1)}) {
        EXPECT_FALSE(has(record->body, secret)) << secret;
    }
}

// A term's record and grades, as every page and file shows them from
// what was kept: hand-ins kept in another order than their times, events of
// several kinds within one second, a hand-in late and one after the closing
// time, then an extension from another process. The server was stopped and
// the database written between two runs, so that the times are the test's.
TEST_F(term_test, shows_the_record_and_grades_of_every_kind_of_hand_in_by_the_rule) {
    start(); // makes the database
    // References into `students_`, used to the end of the test; that vector must not be replaced
    // meanwhile.
    const std::string& ann = students_[0].id;
    const std::string& bo = students_[1].id;
    const std::string& cy = students_[2].id;
    // The IDs give the order kept, the times another: hand-in 1 is from 10:20 and hand-in 3 from
    // 10:10. Bo's come at 10:40, after the due time of 10:30, and at 11:30, after the closing at
    // 11:00. Five events share 10:20:00, to show how ties are ordered. An empty outcome is a
    // sign-in that worked.
    change_database(batch_ / "course.sqlite",
                    "INSERT INTO settings (name, value) VALUES ('due', '2026-01-01T10:30:00Z'), "
                    "('closes', '2026-01-01T11:00:00Z'); "
                    "INSERT INTO hand_ins (id, student_id, answer, correct, at, address) VALUES "
                    "(1, '" +
                        ann + "', '" + students_[1].password +
                        "', 0, '2026-01-01T10:20:00Z', '192.0.2.1'), "
                        "(2, '" +
                        bo +
                        "', 'not it', 0, '2026-01-01T10:40:00Z', '192.0.2.2'), "
                        "(3, '" +
                        ann + "', '" + students_[0].password +
                        "', 1, '2026-01-01T10:10:00Z', '192.0.2.1'), "
                        "(4, '" +
                        bo + "', '" + students_[1].password +
                        "', 1, '2026-01-01T11:30:00Z', '192.0.2.2'), "
                        "(5, '" +
                        cy +
                        "', 'x', 0, '2026-01-01T10:20:00Z', '192.0.2.3'); "
                        "INSERT INTO sign_ins (student_id, at, address, outcome) VALUES "
                        "('" +
                        ann +
                        "', '2026-01-01T10:20:00Z', '192.0.2.1', ''), "
                        "('" +
                        bo +
                        "', '2026-01-01T10:20:00Z', '192.0.2.9', 'failed'); "
                        "INSERT INTO downloads (student_id, first_at, first_address, count) VALUES "
                        "('" +
                        cy + "', '2026-01-01T10:20:00Z', '192.0.2.3', 1);");
    // Started without options, so the due and closing times just written to the settings apply.
    const auto server = start();
    const auto client = server->client();
    const auto get = [&](const std::string& path) {
        return client->Get(path, {{"Authorization", "Bearer " + token()}})->body;
    };
    // By time; within a second, failed sign-ins, sign-ins, first downloads,
    // hand-ins, each in the order kept.
    const auto record = [&](const char* bo_late) {
        // Bo's two hand-ins are late or on time together, so one parameter covers all that his
        // extension changes in the record. The one after the closing time is listed too: the
        // record keeps what came, while the grades below count what was allowed.
        return "time,student_id,event,address,result,owner_set,late\n"
               "2026-01-01T11:10:00+01:00," +
               ann +
               ",hand-in,192.0.2.1,correct,,no\n"
               "2026-01-01T11:20:00+01:00," +
               bo +
               ",sign-in,192.0.2.9,failed,,\n"
               "2026-01-01T11:20:00+01:00," +
               ann +
               ",sign-in,192.0.2.1,,,\n"
               "2026-01-01T11:20:00+01:00," +
               cy +
               ",first download,192.0.2.3,,,\n"
               "2026-01-01T11:20:00+01:00," +
               ann +
               ",hand-in,192.0.2.1,another student's password,02,no\n"
               "2026-01-01T11:20:00+01:00," +
               cy +
               ",hand-in,192.0.2.3,wrong,,no\n"
               "2026-01-01T11:40:00+01:00," +
               bo + ",hand-in,192.0.2.2,wrong,," + bo_late +
               "\n"
               "2026-01-01T12:30:00+01:00," +
               bo + ",hand-in,192.0.2.2,correct,," + bo_late + "\n";
    };
    // Ann: correct on time decides over her classmate's password, which
    // stays named. Bo: his wrong one, late; his correct one came after the
    // closing time and counts for nothing.
    const std::string ann_row = ann + ",both lengths at the low end,01,correct,," + bo +
                                ",2026-01-01T11:10:00+01:00,no,2,1\n";
    const std::string cy_row = cy + ",lengths drawn,03,wrong,,,2026-01-01T11:20:00+01:00,no,1,0\n";
    EXPECT_EQ(get("/instructor/record.csv"), record("yes"));
    // Ann's two hand-ins both count, and the time in her row is that of the correct one, 10:10Z.
    // Bo has 1 answer and not 2, because the correct one, after the closing, is left out
    // altogether; the late wrong one decides.
    EXPECT_EQ(get("/instructor/grades.csv"),
              header + ann_row + bo +
                  ",\"both at the high end, and leading zeros\",02,wrong,,,"
                  "2026-01-01T11:40:00+01:00,yes,1,0\n" +
                  cy_row);
    const std::string ann_page = get("/instructor/students/" + ann);
    EXPECT_TRUE(has(ann_page, "<td>" + escaped(students_[1].password) +
                                  "</td><td>another student&#39;s password</td><td>no</td>"
                                  "<td><a href=\"/instructor/students/" +
                                  bo + "\">" + bo))
        << ann_page;
    // Hand-in 3 comes before hand-in 1 although it is ten minutes older by its time. That the
    // second text is on the page at all was checked just above; if it were missing, its position
    // would be the largest value and this comparison would pass.
    EXPECT_LT(ann_page.find("<td>" + escaped(students_[0].password) + "</td>"),
              ann_page.find("<td>" + escaped(students_[1].password) + "</td>"))
        << "the last kept first, whatever its time";

    // Bo's own times: both his hand-ins on time, and the correct one counts.
    const run_result extended =
        run_tool({"serve", "--extend", bo, "--due", "2026-01-01T12:00Z", batch_.string()});
    ASSERT_EQ(extended.exit_status, 0) << extended.errors;
    EXPECT_EQ(get("/instructor/record.csv"), record("no"));
    // The extension gives 12:00Z as the due time and no closing time, so hand-ins close then as
    // well. His 11:30Z now falls inside: two answers, the correct one decides, and its time,
    // 12:30+01:00, takes the place of the wrong one's. Ann's and Cy's rows stay as they were.
    EXPECT_EQ(get("/instructor/grades.csv"),
              header + ann_row + bo +
                  ",\"both at the high end, and leading zeros\",02,correct,,,"
                  "2026-01-01T12:30:00+01:00,no,2,1\n" +
                  cy_row);
}

// A HEAD of the bundle, which a link checker or a browser's prefetch may send,
// sends no bundle: the record's first download is the first GET.
TEST_F(term_test, counts_no_download_for_a_head_of_the_bundle) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // Asks the server's own record each time it is called, so it can be used before and after the
    // GET.
    const auto downloaded = [&] {
        return has(
            client->Get("/instructor/record.csv", {{"Authorization", "Bearer " + token()}})->body,
            "," + students_[0].id + ",first download,127.0.0.1,");
    };
    const httplib::Result head = client->Head("/student/bundle", {{"Cookie", first.cookie}});
    // The HEAD is answered as the GET would be, with the same status and type, so that it is of
    // use to whoever sends it; what differs is that nothing is recorded.
    ASSERT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Type"), "application/zip");
    EXPECT_FALSE(downloaded()) << "a HEAD downloads nothing";
    ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", first.cookie}})->status, 200);
    EXPECT_TRUE(downloaded());
}

// A database kept by an earlier version, without addresses in its record,
// is taken up as it is: its hand-ins stay, and new ones come with theirs.
TEST_F(term_test, takes_up_a_database_kept_before_addresses_were) {
    // Written before the server's first start, so this call creates the file. The tables lack the
    // address columns, and there are none at all for sign-ins or settings; the server has to add
    // what it needs without losing the row.
    change_database(batch_ / "course.sqlite",
                    "CREATE TABLE hand_ins (id INTEGER PRIMARY KEY, student_id TEXT NOT NULL, "
                    "answer TEXT NOT NULL, correct INTEGER NOT NULL, at TEXT NOT NULL); "
                    "CREATE TABLE downloads (student_id TEXT PRIMARY KEY, first_at TEXT NOT NULL, "
                    "count INTEGER NOT NULL); "
                    "INSERT INTO hand_ins (student_id, answer, correct, at) VALUES "
                    "('20270001', 'an old one', 0, '2026-01-01T10:00:00Z');");
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(hand_in(*client, first, students_[0].password), 303);
    const std::string record =
        client->Get("/instructor/record.csv", {{"Authorization", "Bearer " + token()}})->body;
    // The old hand-in has an empty address between its two commas, while the new one carries
    // 127.0.0.1. Both are in the same record.
    EXPECT_TRUE(has(record, "2026-01-01T11:00:00+01:00,20270001,hand-in,,wrong,,no\n")) << record;
    EXPECT_TRUE(has(record, ",20270001,hand-in,127.0.0.1,correct,,no\n")) << record;
}

// Each hand-in is judged late or not, and counted or not, by the time it
// came, whenever it is shown; a student's first download stays the first.
// The times are written into the database between two runs of the server.
TEST_F(term_test, judges_each_hand_in_by_its_own_time_and_keeps_the_first_download) {
    const fs::path database = batch_ / "course.sqlite";
    {
        const auto server = start();
        const auto client = server->client();
        const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
        const signed_in third = sign_in(*client, students_[2].id, students_[2].code);
        ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", first.cookie}})->status, 200);
        // The texts double as labels: the update below picks each hand-in's time by its answer.
        // They are handed in in the order of those times, so the last one kept is also the latest.
        for (const std::string& answer :
             {students_[0].password, std::string("late"), std::string("at the closing second")}) {
            ASSERT_EQ(hand_in(*client, first, answer), 303);
        }
        ASSERT_EQ(hand_in(*client, third, students_[2].password), 303);
    }
    // With due at 11:00Z and closing at 12:30Z, the four fall on time, late, exactly on the
    // closing second and one second past it. The ELSE is the third student's correct password, the
    // only answer not named.
    change_database(database, "UPDATE hand_ins SET at = CASE answer "
                              "WHEN '" +
                                  students_[0].password +
                                  "' THEN '2026-01-01T10:00:00Z' "
                                  "WHEN 'late' THEN '2026-01-01T12:00:00Z' "
                                  "WHEN 'at the closing second' THEN '2026-01-01T12:30:00Z' "
                                  "ELSE '2026-01-01T12:30:01Z' END; "
                                  "UPDATE downloads SET first_at = '2026-01-01T09:00:00Z';");
    const std::vector<std::string> times = {"--due", "2026-01-01T11:00Z", "--closes",
                                            "2026-01-01T12:30Z"};
    const run_result graded = run_tool({"grade", "--per-student", times[0], times[1], times[2],
                                        times[3], batch_.string(), database.string()});
    EXPECT_EQ(graded.exit_status, 0) << graded.errors;
    // The first student is the one correct. The two without an answer are the second, who handed
    // in nothing, and the third, whose only hand-in came a second too late and is reported at the
    // end instead.
    EXPECT_EQ(graded.errors, "1 correct, 0 wrong, 0 another student's password, 0 not in batch, "
                             "2 no answer; 0 students handed in another student's password; 1 "
                             "hand-in after the closing time is not counted\n")
        << "the hand-in at the closing second is counted, late; the one after it is not";

    // The first run had no times set, so the hand-ins were recorded without any; the limits given
    // now are applied to them afterwards.
    const auto server = start(times);
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // A second download, made at the real time, long after the 09:00Z written above. It is there
    // to be ignored by the check of the first download at the end.
    ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", first.cookie}})->status, 200);
    const std::string page = client->Get("/student", {{"Cookie", first.cookie}})->body;
    EXPECT_TRUE(has(page, "<td>Thu 2026-01-01 11:00:00 +01:00</td><td>correct</td></tr>"))
        << "on time, though shown after the due time\n"
        << page;
    // Two hand-ins followed the correct one, and the page names just the last of them, to explain
    // why it changes nothing. The one at the closing second is shown as late and not as refused.
    EXPECT_TRUE(has(page, "<p class=\"notice\">Your result: correct, handed in on time at "
                          "Thu 2026-01-01 11:00:00 +01:00.</p>\n<p>Your last hand-in, at Thu "
                          "2026-01-01 13:30:00 +01:00: not correct, late; the result above "
                          "decides.</p>\n"))
        << "a late wrong hand-in after an on-time correct one costs nothing, and says so";
    EXPECT_TRUE(
        has(page, "<td>Thu 2026-01-01 13:00:00 +01:00</td><td>not correct, late</td></tr>"));
    EXPECT_TRUE(
        has(page, "<td>Thu 2026-01-01 13:30:00 +01:00</td><td>not correct, late</td></tr>"));
    const signed_in instructor = instructor_signed_in(*client, token());
    EXPECT_TRUE(
        has(client->Get("/instructor/students/" + students_[0].id, {{"Cookie", instructor.cookie}})
                ->body,
            "First download: Thu 2026-01-01 10:00 +01:00"))
        << "a download after a restart is not the first";
}

// What a student typed, and what a roster says, reach the instructor's
// pages as text, never as markup.
TEST_F(term_test, shows_the_instructor_answers_and_names_as_text) {
    // The name holds a tag, an ampersand and quotes, so that every kind of escaping is needed;
    // `csv_field` keeps its quotes from breaking the class list.
    const std::string name = "<i>Ann</i> & \"co\"";
    const std::string answer = "<script>alert('x')</script>";
    // The fixture's batch is replaced before the server starts, so `start` and `token` work on
    // this one.
    batch_ = path("marked_up");
    make_batch("student_id,Name\n20270001," + csv_field(name) + "\n20270002,Bo\n");
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    EXPECT_EQ(hand_in(*client, first, answer), 303);
    const signed_in instructor = instructor_signed_in(*client, token());
    for (const char* page : {"/instructor", "/instructor/students/20270001"}) {
        SCOPED_TRACE(page);
        const std::string shown = client->Get(page, {{"Cookie", instructor.cookie}})->body;
        EXPECT_TRUE(has(shown, escaped(name))) << shown;
        // Rules out these tags anywhere on the two pages, so a page that came to use an <i> or a
        // bare <script> of its own would fail here.
        EXPECT_FALSE(has(shown, "<i>")) << shown;
        EXPECT_FALSE(has(shown, "<script>"));
    }
    // The class page shows results and not answers, so the answer itself is looked for on the
    // student's page.
    EXPECT_TRUE(
        has(client->Get("/instructor/students/20270001", {{"Cookie", instructor.cookie}})->body,
            escaped(answer)));
}

// The class page sorts names as people of the roster's languages expect,
// and lists whom to write to, with their e-mails ready to paste.
TEST_F(term_test, sorts_names_by_collation_and_lists_whom_to_write_to) {
    batch_ = path("accents");
    // Byte by byte, the two names that begin with an accented letter would come after Zimmer, as
    // their first byte is 0xC3, and so would the lower-case "de la Cruz". One student has no
    // e-mail, for the list further down.
    make_batch("student_id,Name,Email\n"
               "20270001,Zed Zimmer,zed@example.edu\n"
               "20270002,\xC3\x85ngstr\xC3\xB6m Anna,anna@example.edu\n" // Ångström
               "20270003,de la Cruz Rosa,\n"
               "20270004,\xC3\x98stergaard Ole,ole@example.edu\n" // Østergaard
               "20270005,Adams Ada,ada@example.edu\n");
    const auto server = start();
    const auto client = server->client();
    const signed_in zed = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", zed.cookie}})->status, 200);
    ASSERT_EQ(hand_in(*client, zed, students_[0].password), 303);
    // Ada downloads and hands in nothing, so she is missing from the first of the two lists and
    // present in the second.
    const signed_in ada = sign_in(*client, students_[4].id, students_[4].code);
    ASSERT_EQ(client->Get("/student/bundle", {{"Cookie", ada.cookie}})->status, 200);
    const signed_in instructor = instructor_signed_in(*client, token());
    // The IDs on a page, in order, each cut to its last digit: "20270003" gives "3". This needs
    // IDs of eight digits that differ in the last one.
    const auto shown_ids = [&](const std::string& target) {
        const std::string page = client->Get(target, {{"Cookie", instructor.cookie}})->body;
        static const std::regex row(
            "<tr[^>]*><td[^>]*><a (?:class=\"unbroken\" )?href=\"/instructor/students/(\\d+)\">");
        std::string ids;
        for (std::sregex_iterator found(page.begin(), page.end(), row), end; found != end;
             ++found) {
            ids += (*found)[1].str().substr(7) + " ";
        }
        return ids;
    };
    EXPECT_EQ(shown_ids("/instructor?sort=name"), "5 2 3 4 1 ")
        << "Adams, \xC3\x85ngstr\xC3\xB6m, de la Cruz, \xC3\x98stergaard, Zimmer";
    EXPECT_EQ(shown_ids("/instructor?sort=-name"), "1 4 3 2 5 ");
    EXPECT_EQ(shown_ids("/instructor?sort=id"), "1 2 3 4 5 ");
    EXPECT_EQ(shown_ids("/instructor?sort=-id"), "5 4 3 2 1 ");
    EXPECT_EQ(shown_ids("/instructor/lists/not-downloaded"), "2 3 4 ");
    // Ada comes before the others here, so the lists are in the order of names and not of IDs.
    EXPECT_EQ(shown_ids("/instructor/lists/no-correct-answer"), "5 2 3 4 ");

    const std::string no_download =
        client->Get("/instructor/lists/not-downloaded", {{"Cookie", instructor.cookie}})->body;
    EXPECT_TRUE(has(no_download, "<p>3 of 5 students.</p>"));
    // Three students are listed but two addresses: the one without an e-mail leaves no gap or
    // stray comma in the text to paste, and is mentioned in a sentence of their own instead.
    EXPECT_TRUE(has(no_download, ">anna@example.edu, ole@example.edu</textarea>")) << no_download;
    EXPECT_TRUE(has(no_download, "<p>1 of them has no e-mail address or login in the class list: "
                                 "reach them through the LMS&#39;s own messages.</p>"));
    EXPECT_EQ(client->Get("/instructor/lists/not-downloaded")->status, 401);
    // A list that does not exist is 404 for the instructor, while a real one without a session is
    // 401.
    EXPECT_EQ(client->Get("/instructor/lists/nobody", {{"Cookie", instructor.cookie}})->status,
              404);
}

// A Canvas class list has no e-mail column: its logins reach the students.
TEST_F(term_test, lists_whom_to_write_to_by_login_where_the_class_list_has_no_e_mail) {
    batch_ = path("canvas");
    // Both name columns are quoted because they hold commas. The second student's login is empty,
    // to show the same gap as a missing e-mail does.
    students_ =
        make_served_batch(batch_,
                          write("canvas.csv", "Student,ID,SIS User ID,SIS Login ID,Section\n"
                                              "\"Doe, Jane\",23,20270001,jdoe,A\n"
                                              "\"Roe, Jo\",24,20270002,,A\n"
                                              "\"Poe, Al\",25,20270003,apoe,A\n"),
                          "SIS User ID");
    const auto server = start();
    const auto client = server->client();
    const std::string page =
        client->Get("/instructor/lists/not-downloaded", {{"Authorization", "Bearer " + token()}})
            ->body;
    EXPECT_TRUE(has(page, "<th>E-mail or login</th>"));
    // Nobody has downloaded, so all three are on the list, and the logins of the two who have one
    // stand where the addresses would, joined in the same way.
    EXPECT_TRUE(has(page, ">jdoe, apoe</textarea>")) << page;
    EXPECT_TRUE(has(page, "<p>1 of them has no e-mail address or login in the class list"));
}

TEST_F(term_test, names_the_address_students_open) {
    batch_ = path("mailed");
    make_batch("student_id,Email address\n20270001,ada@example.edu\n20270002,bob@example.edu\n");
    const std::string url = "https://course.example.edu/login-gate/";
    const auto server = start({"--listen", "0.0.0.0:0", "--public-url", url});
    ASSERT_TRUE(server->logs("\nstudents open: " + url + "\n"));
    const std::string listed = read_file(batch_ / "bundles" / "students.csv");
    EXPECT_EQ(listed.substr(0, listed.find('\n')),
              "student_id,Email address,sign_in_url,bundle,access_code")
        << "beside the e-mail column, for a mail merge";
    for (const std::vector<std::string>& row : students_listed(batch_)) {
        // The third column, `sign_in_url`, by the heading checked above; every student gets the
        // same address.
        EXPECT_EQ(row[2], url);
    }
    server->client()->Get("/health");
    // Waits until the log shows the request. The addresses are written before it, so from here on
    // the log holds all of them and can be read once.
    ASSERT_TRUE(server->logs(" GET /health ")) << "a request after the addresses";
    std::istringstream lines(read_file(log_));
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(std::regex_match(line, std::regex("http://0\\.0\\.0\\.0:\\d+"))) << line;
    // The first line is the address listened on; the http lines directly after it are tried one by
    // one, and the first line of another kind ends the loop.
    while (std::getline(lines, line) && line.rfind("http://", 0) == 0) {
        httplib::Client own(line);
        const httplib::Result answered = own.Get("/health");
        EXPECT_TRUE(answered && answered->status == 200) << line << ": students can open it";
    }
}

} // namespace
