// The course server as a real process on 127.0.0.1, driven by a real HTTP
// client: sign-in, each student's own bundle, hand-ins judged as `grade`
// judges them, the instructor's grades, the limits, the headers, and no
// acknowledged hand-in lost to a kill.
#include "serve/site/log.h"
#include "served_batch.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using course_server_test = served_batch_test;

// `text` with each ISO 8601 time in the course's zone (+01:00) as TIME.
std::string with_times_as_time(const std::string& text) {
    // Static, so the pattern is compiled once. Only the offset +01:00 matches: a time written with
    // Z or another offset stays in the text, and a comparison with TIME then fails.
    static const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+01:00");
    return std::regex_replace(text, time, "TIME");
}

// How many settings (due time, title ...) the database `file` keeps.
int settings_kept(const fs::path& file) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened or has no settings table, so a caller that expects 0
    // also proves that the database is there and readable.
    int count = -1;
    // Read-only, and without the flag to create: a missing file is an error here, not a new empty
    // database that would seem to hold no settings.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A count gives exactly one row, so the callback runs once. It captures nothing, as a C
        // function pointer requires, and reaches count through the void pointer.
        sqlite3_exec(
            db, "SELECT count(*) FROM settings",
            [](void* into, int, char** values, char**) {
                *static_cast<int*>(into) = std::atoi(values[0]);
                // Any other value would make SQLite abort the query.
                return 0;
            },
            &count, nullptr);
    }
    // Called after a failed open too, since SQLite usually hands out a handle even then, and
    // closing a null one does nothing.
    sqlite3_close(db);
    return count;
}

// The same words for an unknown ID as for a wrong code, so that the answer does not tell which IDs
// are in the batch.
const char* const wrong_sign_in = "The student ID or the access code is not right.";

// Posts each pair of ID and code to the real form and reads the outcome from the status, the page
// and the cookie together. Then it asks for the student's page without a session.
TEST_F(course_server_test, signs_in_with_the_students_own_code_only) {
    const auto server = start();
    const auto client = server->client();
    const student_of_batch& first = students_[0];
    const student_of_batch& second = students_[1];
    std::string typed = first.code; // as read from paper: capitals, blanks for hyphens
    std::replace(typed.begin(), typed.end(), '-', ' ');
    std::transform(typed.begin(), typed.end(), typed.begin(), ::toupper);
    // The code that is one character off takes the first 13 characters of the real one and a 14th
    // that differs: an 'a' becomes 'b', anything else becomes 'a', so it cannot equal the real
    // code by chance. The ID 4711 goes with the right code of 00004711, which shows that IDs are
    // compared as text and not as numbers.
    const struct {
        const char* name;
        std::string id;
        std::string code;
        bool signs_in;
    } cases[] = {
        {"own code", first.id, first.code, true},
        {"own code typed from paper", first.id, " " + typed + " ", true},
        {"another student's code", first.id, second.code, false},
        {"own code, one character off", first.id,
         first.code.substr(0, 13) + (first.code[13] == 'a' ? "b" : "a"), false},
        {"an ID not in the batch", "20279999", first.code, false},
        {"the ID without its leading zeros", "4711", second.code, false},
        {"nothing", "", "", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const httplib::Result result = client->Post(
            "/sign-in", httplib::Params{{"student_id", each.id}, {"access_code", each.code}});
        // Without an answer there is no response to read; each later use of result relies on this
        // check.
        ASSERT_TRUE(result);
        const std::string cookie = set_cookie_of(result);
        if (each.signs_in) {
            // 303 makes the browser fetch the next page with GET, so reloading that page does not
            // send the code again.
            EXPECT_EQ(result->status, 303);
            EXPECT_EQ(result->get_header_value("Location"), "/student");
            // The whole value has to match, so an added or missing attribute fails. 64 hex digits
            // are 256 bits, and 43200 seconds are 12 hours. Secure is absent because this server
            // speaks plain HTTP; the TLS test expects it.
            EXPECT_TRUE(
                std::regex_match(cookie, std::regex("login_gate_session=[0-9a-f]{64}; Path=/; "
                                                    "Max-Age=43200; HttpOnly; SameSite=Strict")))
                << cookie;
        } else {
            // A failed sign-in is the form shown again, a normal page with status 200, and it must
            // set no cookie at all.
            EXPECT_EQ(result->status, 200);
            EXPECT_NE(result->body.find(wrong_sign_in), std::string::npos);
            EXPECT_EQ(cookie, "");
        }
    }
    // The HTTP client keeps no cookies between requests, so the successful sign-ins above do not
    // carry over to this one.
    EXPECT_EQ(client->Get("/student")->status, 303) << "no cookie, no page";
    // A cookie of the right form that was not given out here is treated like no cookie: a
    // redirect, not an error.
    EXPECT_EQ(
        client->Get("/student", {{"Cookie", "login_gate_session=" + std::string(64, '0')}})->status,
        303);
}

// Compares the download with the file on disk, then tries as the same student to reach another's
// bundle by query, by path, with dot segments and with encoded slashes, and to reach a file of the
// batch folder itself.
TEST_F(course_server_test, sends_the_signed_in_student_their_own_bundle_and_no_other) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // An empty cookie would turn every later request into an anonymous one, and the checks on
    // other bundles would then prove nothing.
    ASSERT_FALSE(first.cookie.empty());
    const httplib::Result own = client->Get("/student/bundle", {{"Cookie", first.cookie}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    EXPECT_EQ(own->body, read_file(batch_ / "bundles" / students_[0].bundle));
    EXPECT_EQ(own->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(own->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + students_[0].bundle + "\"");

    const std::string other = read_file(batch_ / "bundles" / students_[1].bundle);
    // The server may ignore a query it does not know and send the student's own bundle, or answer
    // 404. Both are right; what counts is that neither the other bundle nor anything with a
    // key_table comes back.
    for (const std::string& target :
         {"/student/bundle?student_id=" + students_[1].id, "/student/bundle/" + students_[1].bundle,
          "/bundles/" + students_[1].bundle, "/student/../bundles/" + students_[1].bundle,
          "/student/bundle/..%2f..%2fbundles%2f" + students_[1].bundle, std::string("/01.json")}) {
        SCOPED_TRACE(target);
        const httplib::Result result = client->Get(target, {{"Cookie", first.cookie}});
        ASSERT_TRUE(result);
        EXPECT_NE(result->body, other);
        EXPECT_EQ(result->body.find("key_table"), std::string::npos);
        EXPECT_TRUE(result->status == 404 || result->body == own->body) << result->status;
    }
    // The redirect has to come with an empty body, so that no byte of a bundle goes out before the
    // session is checked.
    const httplib::Result anonymous = client->Get("/student/bundle");
    EXPECT_EQ(anonymous->status, 303);
    EXPECT_EQ(anonymous->body, "");
}

// A bundle larger than a socket takes at once, sent in parts as the client
// reads, whole; a Range asked for is not honoured: the whole file, 200.
TEST_F(course_server_test, sends_a_large_bundle_whole_whatever_range_is_asked) {
    // 16 MiB, or 16777216 bytes, so that the server has to send the file over many writes.
    std::string large(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Neighbouring bytes differ by about 31 (the first are 0, 30, 61, 92), so a part that is
        // shifted or cut shows in the comparison. The pattern repeats after 65536 bytes; a lost
        // block of that size shows by the length.
        large[i] = static_cast<char>((i * 7919) >> 8);
    }
    // Replaces the bundle that the fixture made, before the server starts.
    write("batch/bundles/" + students_[0].bundle, large);
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // The second request asks for three single bytes. A server that honoured it would answer 206
    // with a multipart body, which the status, the missing Content-Range and the body below rule
    // out.
    for (const httplib::Headers& asked :
         {httplib::Headers{{"Cookie", first.cookie}},
          httplib::Headers{{"Cookie", first.cookie}, {"Range", "bytes=0-0,1-1,2-2"}}}) {
        const httplib::Result got = client->Get("/student/bundle", asked);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 200);
        EXPECT_FALSE(got->has_header("Content-Range"));
        // EXPECT_TRUE rather than EXPECT_EQ, because a failed EXPECT_EQ would print both strings,
        // 16 MiB each.
        EXPECT_TRUE(got->body == large) << "the bundle, whole and byte for byte";
    }
    for (int i = 0; i < 8; ++i) { // a client that leaves part-way through
        // The receiver returns false at the first part, which makes the client drop the connection
        // while the server still has most of the file to send.
        client->Get("/student/bundle", {{"Cookie", first.cookie}},
                    [](const char*, std::size_t) { return false; });
    }
    // A new client, so the check does not depend on a connection that was just broken off.
    const httplib::Result after = server->client()->Get("/health");
    ASSERT_TRUE(after) << "the server is gone:\n" << read_file(log_);
    EXPECT_EQ(after->status, 200);
}

// Two students hand in wrong, borrowed and right passwords; the same results are then read from
// the student's page, from the instructor's CSV and from the grade tool, which must agree.
TEST_F(course_server_test, judges_hand_ins_as_grade_does_and_gives_the_instructor_its_grades) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const signed_in second = sign_in(*client, students_[1].id, students_[1].code);
    // The order matters for the expected rows: the first student is wrong, then sends the second's
    // password, then their own. The second student sends the first's password last.
    EXPECT_EQ(hand_in(*client, first, "not-a-password"), 303);
    EXPECT_EQ(hand_in(*client, first, students_[1].password), 303);
    // As the program reads it: blanks before it skipped, only its first word.
    EXPECT_EQ(hand_in(*client, first, "  " + students_[0].password + " and more"), 303);
    EXPECT_EQ(hand_in(*client, second, students_[0].password), 303);

    const std::string page = client->Get("/student", {{"Cookie", first.cookie}})->body;
    std::vector<std::string> shown;
    static const std::regex result_cell("<td>(correct|not correct)</td>");
    // Collects the result cells in page order, so the comparison checks the order as well as the
    // results.
    for (std::sregex_iterator each(page.begin(), page.end(), result_cell), end; each != end;
         ++each) {
        shown.push_back((*each)[1]);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"correct", "not correct", "not correct"}))
        << "newest first";
    // The student sees a plain "not correct" for another student's password; that it belongs to
    // someone else stands in the instructor's grades alone. The word may therefore not appear
    // anywhere on the page.
    EXPECT_EQ(page.find("another"), std::string::npos);
    EXPECT_EQ(page.find(students_[1].password), std::string::npos);

    // Each time in the course's zone, with its offset; TIME here.
    const std::string expected = "student_id,note,set,result,owner_set,shared_password_of,"
                                 "handed_in,late,answers,points\n"
                                 // Its correct hand-in came after 00004711's password.
                                 "20270001,both lengths at the low end,01,correct,,00004711,TIME,"
                                 "no,3,1\n"
                                 "00004711,\"both at the high end, and leading zeros\",02,"
                                 "another student's password,01,20270001,TIME,no,1,0\n"
                                 "20270003,lengths drawn,03,no answer,,,,,0,0\n";
    // In the expected rows the first student has 3 answers and 1 point, because one correct answer
    // is enough, yet is still listed as sharing with 00004711 for the second hand-in. 00004711 has
    // 1 answer and 0 points, and owner_set 01 names whose password it was. The third handed in
    // nothing, so the fields from owner_set to late are empty.
    const httplib::Result grades =
        client->Get("/instructor/grades.csv", {{"Authorization", "Bearer " + token()}});
    ASSERT_TRUE(grades);
    EXPECT_EQ(grades->status, 200);
    EXPECT_EQ(with_times_as_time(grades->body), expected);
    // Checked while the server runs: SQLite keeps the newest writes in the -wal file, which is
    // normally removed when the last connection closes, and it holds hand-ins just as the database
    // does.
    for (const char* kept : {"course.sqlite", "course.sqlite-wal", "instructor_token.txt"}) {
        EXPECT_EQ(fs::status(batch_ / kept).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << kept << " holds passwords or a token: its owner's alone, whatever the umask";
    }
    // The tool reads the database while the server still has it open, so it must also see hand-ins
    // that are so far in the -wal file only.
    const run_result graded =
        run_tool({"grade", "--per-student", batch_.string(), (batch_ / "course.sqlite").string()});
    EXPECT_EQ(graded.exit_status, 0) << graded.errors;
    EXPECT_EQ(with_times_as_time(graded.output), expected);
}

// Failed sign-ins hold off the address that failed, for the ID it failed
// with; the student at their own address signs in all the same, and a
// campus behind one address can mistype many times.
TEST_F(course_server_test, holds_off_the_guesser_not_the_student) {
    // Small limits keep the number of failed sign-ins needed here low; the loops below take their
    // bounds from the same values.
    const course_limits small = small_sign_in_limits();
    const auto server = start_with(small);
    const auto guesser = server->client_from("127.0.0.2");
    // Reaches the limit for this address and ID exactly; each of these is still answered as an
    // ordinary failure, and the next try is the one refused.
    for (std::size_t i = 0; i < small.failures_per_address_and_id; ++i) {
        ASSERT_EQ(sign_in(*guesser, students_[0].id, "wrong").cookie, "") << i;
    }
    // A failure for a second ID from the same address still gets the normal form and no lock,
    // since the first limit counts address and ID together.
    const httplib::Result mistyped = guesser->Post(
        "/sign-in", httplib::Params{{"student_id", students_[1].id}, {"access_code", "wrong"}});
    EXPECT_NE(mistyped->body.find("name=\"student_id\" inputmode=\"numeric\" "
                                  "autocomplete=\"username\" required value=\"" +
                                  students_[1].id + "\""),
              std::string::npos)
        << "a mistyped code keeps the ID typed";
    const httplib::Result refused =
        guesser->Post("/sign-in", httplib::Params{{"student_id", students_[0].id},
                                                  {"access_code", students_[0].code}});
    ASSERT_TRUE(refused);
    // The lock has to hold for the right code as well: if it let that through, a guesser could go
    // on trying and would see at once when a guess was right.
    EXPECT_EQ(refused->status, 429) << "the guesser, even with the right code";
    EXPECT_TRUE(std::regex_search(
        refused->body, std::regex("<p class=\"notice\">Too many failed sign-ins; try again in "
                                  "\\d+ minutes, or ask your instructor to lift the lock.</p>")))
        << refused->body;
    // A missing header gives an empty string, on which stoi throws, and that fails the test too.
    EXPECT_GT(std::stoi(refused->get_header_value("Retry-After")), 0);
    EXPECT_EQ(set_cookie_of(refused), "");
    EXPECT_NE(sign_in(*guesser, students_[1].id, students_[1].code).cookie, "")
        << "held off for the ID it guessed at, not for its own";
    // The same ID from another address: a lock by ID alone would let anyone shut a student out by
    // typing wrong codes.
    EXPECT_NE(sign_in(*server->client(), students_[0].id, students_[0].code).cookie, "")
        << "the student, at their own address";

    // A campus behind one address: typos, each at an ID of its own, one short
    // of the address's limit.
    const auto campus = server->client_from("127.0.0.3");
    // Runs one time fewer than the limit: with a limit of 10, i goes from 0 to 8, which makes 9
    // failures. The IDs 20275000, 20275001 and so on differ, so only the count for the address
    // grows, not one for an address and ID.
    for (std::size_t i = 0; i + 1 < small.failures_per_address; ++i) {
        ASSERT_EQ(sign_in(*campus, "2027" + std::to_string(5000 + i), "typo").cookie, "") << i;
    }
    EXPECT_NE(sign_in(*campus, students_[2].id, students_[2].code).cookie, "")
        << "typos behind one campus address, short of its limit, lock nobody out";
}

// Behind a reverse proxy on this machine, every connection comes from
// loopback: the client the proxy names is the one counted.
TEST_F(course_server_test, counts_the_client_a_proxy_on_this_machine_names) {
    const course_limits small = small_sign_in_limits();
    const auto server = start_with(small);
    const auto proxy = server->client();
    const auto through = [&](const std::string& client, const std::string& code) {
        return proxy->Post("/sign-in", {{"X-Forwarded-For", "198.51.100.7, " + client}},
                           httplib::Params{{"student_id", students_[0].id}, {"access_code", code}});
    };
    for (std::size_t i = 0; i < small.failures_per_address_and_id; ++i) {
        ASSERT_EQ(through("203.0.113.9", "wrong")->status, 200) << i;
    }
    // The limit is reached for this named client, so even the right code is refused, as for a
    // client that connects directly.
    EXPECT_EQ(through("203.0.113.9", students_[0].code)->status, 429);
    EXPECT_EQ(through("::ffff:203.0.113.9", students_[0].code)->status, 429)
        << "an IPv4 client written as IPv6 is the same client";
    // Another client through the same proxy connection signs in, which shows that the address of
    // the connection is not what was counted.
    EXPECT_EQ(through("203.0.113.10", students_[0].code)->status, 303);
    // Sent without the header, so it counts as coming from the loopback address itself, which has
    // no failures of its own.
    EXPECT_NE(sign_in(*proxy, students_[0].id, students_[0].code).cookie, "")
        << "the proxy itself is no client that guessed";
}

// Goes to the limit of hand-ins, one beyond it, and then sends a body that is too large; the grade
// tool then shows that nothing refused was recorded.
TEST_F(course_server_test, limits_hand_ins_and_bodies) {
    course_limits small;
    // Three hand-ins are accepted and the fourth is refused, within one window.
    small.hand_ins_per_window = 3;
    const auto server = start_with(small);
    const auto client = server->client();
    const signed_in second = sign_in(*client, students_[1].id, students_[1].code);
    ASSERT_FALSE(second.cookie.empty());
    const std::size_t limit = small.hand_ins_per_window;
    for (std::size_t i = 0; i < limit; ++i) {
        ASSERT_EQ(hand_in(*client, second, "try-" + std::to_string(i)), 303);
    }
    // Posted directly, because the Retry-After header is needed as well as the status. The answer
    // is the right password, so recording it in spite of the 429 would change the grades.
    const httplib::Result too_many = client->Post(
        "/student/answers", {{"Cookie", second.cookie}},
        httplib::Params{{"form_token", second.form_token}, {"answer", students_[1].password}});
    EXPECT_EQ(too_many->status, 429);
    EXPECT_GT(std::stoi(too_many->get_header_value("Retry-After")), 0);

    // Another student, who has used none of their hand-ins, so the refusal below is about size and
    // not about number.
    const signed_in third = sign_in(*client, students_[2].id, students_[2].code);
    EXPECT_EQ(hand_in(*client, third, std::string(9000, 'x')), 413);
    const run_result graded =
        run_tool({"grade", batch_.string(), (batch_ / "course.sqlite").string()});
    // The oversized answer left no trace: this student still counts as having sent none.
    EXPECT_NE(graded.output.find("20270003,lengths drawn,03,no answer,,,,\n"), std::string::npos)
        << graded.output;
    // Without --per-student there is a row for each hand-in. The header, 3 accepted hand-ins and 2
    // students without any make 6 lines; a recorded fourth would make 7.
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(graded.output.begin(), graded.output.end(), '\n')),
        1 + limit + 2)
        << "the limit's hand-ins of 00004711, and a row each for the two who sent none";
}

// Each forged form carries a valid session cookie and the right password, so the form token alone
// decides.
TEST_F(course_server_test, refuses_a_forged_form) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    const signed_in second = sign_in(*client, students_[1].id, students_[1].code);
    // An empty token, a valid token of another session, and the session's own with one character
    // too many: the token has to belong to this session and match in full.
    for (const std::string& token : {std::string(), second.form_token, first.form_token + "0"}) {
        EXPECT_EQ(hand_in(*client, {first.cookie, token}, students_[0].password), 403);
    }
    const httplib::Result without_token =
        client->Post("/student/answers", {{"Cookie", first.cookie}},
                     httplib::Params{{"answer", students_[0].password}});
    ASSERT_TRUE(without_token);
    EXPECT_EQ(without_token->status, 403) << "a form without its token field at all";
    // Sent without a token. A sign-out needs one just as a hand-in does, or another site could
    // sign students out.
    client->Post("/sign-out", {{"Cookie", first.cookie}}, httplib::Params{});
    EXPECT_EQ(client->Get("/student", {{"Cookie", first.cookie}})->status, 200)
        << "a forged sign-out ends nothing";
    const run_result graded =
        run_tool({"grade", batch_.string(), (batch_ / "course.sqlite").string()});
    // The commas on both sides matter: "not correct" contains the word, but ",correct," matches a
    // whole field only.
    EXPECT_EQ(graded.output.find(",correct,"), std::string::npos) << graded.output;
}

// Follows a sign-out through its two steps, the form and the page after it, then uses the old
// cookie again to show that the session ended on the server and not just in the browser.
TEST_F(course_server_test, ends_a_session_on_the_server_at_sign_out) {
    const auto server = start();
    const auto client = server->client();
    const signed_in student = sign_in(*client, students_[0].id, students_[0].code);
    const httplib::Result out = client->Post("/sign-out", {{"Cookie", student.cookie}},
                                             httplib::Params{{"form_token", student.form_token}});
    ASSERT_TRUE(out);
    // A page with a refresh, not a redirect: the sign-out answers 200 and the browser asks for
    // /signed-out by itself.
    EXPECT_EQ(out->status, 200);
    EXPECT_NE(out->body.find("<meta http-equiv=\"refresh\" content=\"0; url=/signed-out\">"),
              std::string::npos)
        << "the browser goes on to forget the cookie in a request of its own";
    // There, with the cookie of the ended session, the browser forgets it
    // and the pages it showed; without a cookie (a link from elsewhere), or
    // with one still signed in, nobody is signed out.
    const signed_in other = sign_in(*client, students_[1].id, students_[1].code);
    // What decides is whether the request brings a cookie that no longer stands for a session. No
    // cookie, or a live one, gets a plain redirect to the front page that clears nothing.
    const struct {
        const char* name;
        httplib::Headers headers;
        bool forgets;
    } cases[] = {
        {"the ended session's cookie", {{"Cookie", student.cookie}}, true},
        {"no cookie", {}, false},
        {"a cookie still signed in", {{"Cookie", other.cookie}}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const httplib::Result forgotten = client->Get("/signed-out", each.headers);
        ASSERT_TRUE(forgotten);
        EXPECT_EQ(forgotten->status, each.forgets ? 200 : 303);
        EXPECT_EQ(forgotten->get_header_value("Location"), each.forgets ? "" : "/");
        EXPECT_EQ(forgotten->body.find("<p class=\"notice\">Signed out.</p>") != std::string::npos,
                  each.forgets)
            << "the sign-in page, saying so";
        // Max-Age=0 makes the browser drop the cookie at once. Name and Path are those of the
        // sign-in cookie, without which the browser would keep the old one.
        EXPECT_EQ(set_cookie_of(forgotten),
                  each.forgets ? "login_gate_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"
                               : "");
        // The inner quotes are part of the header's syntax; browsers ignore the names without
        // them.
        EXPECT_EQ(forgotten->get_header_value("Clear-Site-Data"),
                  each.forgets ? "\"cache\", \"cookies\"" : "");
    }
    // Visiting /signed-out with a live cookie left that session as it was.
    EXPECT_EQ(client->Get("/student", {{"Cookie", other.cookie}})->status, 200);
    // A browser that kept the cookie, or someone who copied it.
    EXPECT_EQ(client->Get("/student", {{"Cookie", student.cookie}})->status, 303);
    // The form of a page kept open after sign-out: told, not bounced.
    const httplib::Result late = client->Post(
        "/student/answers", {{"Cookie", student.cookie}},
        httplib::Params{{"form_token", student.form_token}, {"answer", students_[0].password}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 401);
    EXPECT_NE(late->body.find("Your session has ended, so this was not handed in: sign in again, "
                              "then hand it in."),
              std::string::npos)
        << late->body;
    const run_result graded =
        run_tool({"grade", batch_.string(), (batch_ / "course.sqlite").string()});
    // The late answer was the right password, so a hand-in recorded against the ended session
    // would show up here.
    EXPECT_EQ(graded.output.find(",correct,"), std::string::npos) << graded.output;
}

// Each sign-in makes a session; a student keeps the newest few, so that a
// code signed in with again and again fills no disk.
TEST_F(course_server_test, keeps_a_students_newest_sessions_only) {
    const auto server = start();
    const auto client = server->client();
    std::vector<signed_in> sessions;
    // Six sign-ins, of which five sessions are to remain.
    for (int i = 0; i < 6; ++i) {
        sessions.push_back(sign_in(*client, students_[0].id, students_[0].code));
        ASSERT_FALSE(sessions.back().cookie.empty());
    }
    EXPECT_EQ(client->Get("/student", {{"Cookie", sessions[0].cookie}})->status, 303)
        << "the oldest of six ended";
    // Indexes 1 to 5 are the five newest; each must still open the page.
    for (std::size_t i = 1; i < sessions.size(); ++i) {
        EXPECT_EQ(client->Get("/student", {{"Cookie", sessions[i].cookie}})->status, 200) << i;
    }
    const signed_in other = sign_in(*client, students_[1].id, students_[1].code);
    // sessions[1] is now the student's oldest, so it is the one that would go first if the limit
    // counted sessions of the whole class.
    EXPECT_EQ(client->Get("/student", {{"Cookie", sessions[1].cookie}})->status, 200)
        << "another student's sign-in ends none of these";
}

// A student who joins late: added and bundled while the server runs, they
// sign in and download without a restart.
TEST_F(course_server_test, takes_up_students_added_while_it_runs) {
    const auto server = start();
    const auto client = server->client();
    const std::string roster = read_file(small_class_list());
    // The tool gets the whole class list with one line more, not the new line alone, and adds it
    // to the batch that is being served.
    const run_result added = run_tool(
        {"add", write("grown.csv", roster + "20270009,,,joined late\n").string(), batch_.string()});
    ASSERT_EQ(added.exit_status, 0) << added.errors;
    // Bundling, as the dist workflow does it: the students' table, then the zips.
    const run_result mapped =
        run_tool({"mapping", batch_.string(), (batch_ / "bundles" / "students.csv").string()});
    ASSERT_EQ(mapped.exit_status, 0) << mapped.errors;
    // The new student is in the last row; the check below makes sure of that before the row is
    // used.
    const std::vector<std::string> late = students_listed(batch_).back();
    ASSERT_EQ(late.front(), "20270009");
    // The last column is the access code and the one before it the bundle's file name. The first
    // four bytes are the signature of a ZIP file; the rest is no archive, and the server sends it
    // as it is.
    write("batch/bundles/" + late[late.size() - 2], "PK\x03\x04 the late student's own");

    const signed_in joined = sign_in(*client, late.front(), late.back());
    ASSERT_FALSE(joined.cookie.empty()) << read_file(log_);
    const httplib::Result bundle = client->Get("/student/bundle", {{"Cookie", joined.cookie}});
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->body, "PK\x03\x04 the late student's own");
    EXPECT_NE(sign_in(*client, students_[0].id, students_[0].code).cookie, "")
        << "the others as before";
}

// Two refusals with different causes, a port in use and a batch that is served already, and then a
// kill to see that the second does not outlast its server.
TEST_F(course_server_test, refuses_a_second_server_on_its_port_or_its_batch) {
    const auto server = start();
    const fs::path other = path("other");
    make_served_batch(other, write("other.csv", "student_id\n20279001\n"));
    const std::string port = std::to_string(server->port());
    // A server that did start would run on, so timeout ends it after 60 seconds and exits with
    // 124, which fails the check for 1 instead of hanging the test.
    const std::vector<std::string> tool{"/usr/bin/timeout", "60", LOGIN_GATE_BATCH_TOOL, "serve"};
    const auto run = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command = tool;
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_with_input(command, "");
    };
    // Read before the attempt, to compare with the file after it.
    const std::string listed = read_file(other / "bundles" / "students.csv");
    // Passes a due time and a public URL as well, both of which a server would save. The checks
    // below show that neither is saved when the port cannot be had.
    const run_result same_port =
        run({"--listen", "127.0.0.1:" + port, "--due", "2027-01-15T23:59Z", "--public-url",
             "https://course.example.edu/", other.string()});
    EXPECT_EQ(same_port.exit_status, 1);
    EXPECT_EQ(same_port.errors, "login_gate_batch: 127.0.0.1:" + port +
                                    ": cannot be listened on (Address already in use); give "
                                    "another --listen HOST:PORT, or stop what listens there\n");
    // 0 and not -1: the database exists with its settings table, and the table is empty.
    EXPECT_EQ(settings_kept(other / "course.sqlite"), 0) << "a server that did not start "
                                                            "changes nothing";
    EXPECT_FALSE(fs::exists(other / "public_url.txt"));
    EXPECT_EQ(read_file(other / "bundles" / "students.csv"), listed);
    // With port 0 the system picks a free one, so the port cannot be the reason for this refusal;
    // it has to be the batch.
    const run_result same_batch = run({"--listen", "127.0.0.1:0", batch_.string()});
    EXPECT_EQ(same_batch.exit_status, 1);
    EXPECT_EQ(same_batch.errors, "login_gate_batch: " + batch_.string() +
                                     ": is served already, by the server at " + server->address() +
                                     "; stop that server (SIGINT or SIGTERM) before you start "
                                     "another on this batch\n");

    // SIGKILL cannot be caught, so the server has no chance to clean up; the lock has to go with
    // the process.
    server->send_signal(SIGKILL);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    // This server lives to the end of the statement only, long enough to show that the batch can
    // be served again.
    EXPECT_FALSE(start()->address().empty()) << "a kill leaves no lock behind";
}

// Asks for one address of each kind, among them a redirect, a download and a 404, since a header
// that is set page by page is easily forgotten on one of them.
TEST_F(course_server_test, sends_its_safety_headers_on_every_page) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // The style sheet alone may be cached: 31536000 seconds are 365 days, and immutable tells the
    // browser not to ask again in that time. Everything else is no-store, so that no page of a
    // student stays behind on a shared computer.
    const struct {
        const char* target;
        int status;
        const char* cache_control;
    } pages[] = {{"/", 303, "no-store"},
                 {"/student", 200, "no-store"},
                 {"/student/bundle", 200, "no-store"},
                 {"/instructor", 200, "no-store"},
                 {"/health", 200, "no-store"},
                 {"/no-such-page", 404, "no-store"},
                 {"/style.css", 200, "public, max-age=31536000, immutable"}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.target);
        const httplib::Result result = client->Get(page.target, {{"Cookie", first.cookie}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, page.status);
        // default-src 'none' without a script-src means that no script runs, not even one of the
        // site's own. A page that needs another kind of resource needs a change here too.
        EXPECT_TRUE(
            std::regex_match(result->get_header_value("Content-Security-Policy"),
                             std::regex("default-src 'none'; style-src 'self'; form-action 'self'; "
                                        "frame-ancestors 'none'; base-uri 'none'")));
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(result->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(result->get_header_value("Referrer-Policy"), "same-origin");
        EXPECT_EQ(result->get_header_value("Cache-Control"), page.cache_control);
    }
    EXPECT_EQ(client->Get("/health")->body, "");
}

// Tries the instructor's pages with no proof, a wrong token and a student's session, and then
// signs in with the real token to read the class table.
TEST_F(course_server_test, shows_the_instructor_the_class_by_token_only) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    // This download is what fills the "First download" cell of the first student further down.
    client->Get("/student/bundle", {{"Cookie", first.cookie}});
    // The token here has 64 characters, so it is refused for its value and not for its length.
    for (const httplib::Headers& headers :
         {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer " + std::string(64, 'f')}},
          httplib::Headers{{"Cookie", first.cookie}}}) {
        EXPECT_EQ(client->Get("/instructor/grades.csv", headers)->status, 401);
        // The page itself does answer without a token, but with no table in it; the CSV answers
        // 401.
        EXPECT_EQ(client->Get("/instructor", headers)->body.find("<table>"), std::string::npos);
    }
    EXPECT_EQ(
        set_cookie_of(client->Post("/instructor/sign-in", httplib::Params{{"token", "guess"}})),
        "");
    const std::string cookie =
        set_cookie_of(client->Post("/instructor/sign-in", httplib::Params{{"token", token()}}));
    ASSERT_NE(cookie, "");
    // A browser sends back the name and value alone, so everything from the first ';' is cut off.
    const std::string page =
        client->Get("/instructor", {{"Cookie", cookie.substr(0, cookie.find(';'))}})->body;
    // A search by pattern, because the time of the download differs from run to run. The other
    // cells are fixed, which also pins their order.
    EXPECT_TRUE(std::regex_search(
        page,
        std::regex("<tr><td data-label=\"ID\"><a class=\"unbroken\" "
                   "href=\"/instructor/students/20270001\">20270001</a></td>"
                   "<td data-label=\"Name\"></td><td data-label=\"Result\">no answer</td>"
                   "<td data-label=\"Hand-ins\">0</td><td data-label=\"Last hand-in\"></td>"
                   "<td data-label=\"First download\"><span class=\"unbroken\">"
                   "[A-Z][a-z]{2} \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+01:00</span></td>"
                   "<td data-label=\"Extension\"></td></tr>")))
        << "downloaded, in the course's zone with its offset:\n"
        << page;
    // This student downloaded nothing, so the cell is empty and a plain search for the exact row
    // will do.
    EXPECT_NE(page.find("<tr><td data-label=\"ID\"><a class=\"unbroken\" "
                        "href=\"/instructor/students/00004711\">00004711</a></td>"
                        "<td data-label=\"Name\"></td><td data-label=\"Result\">no answer</td>"
                        "<td data-label=\"Hand-ins\">0</td><td data-label=\"Last hand-in\"></td>"
                        "<td data-label=\"First download\"></td>"
                        "<td data-label=\"Extension\"></td></tr>"),
              std::string::npos);
}

// The code is renewed by a separate process while the server runs, so the server has to notice the
// change without a restart.
TEST_F(course_server_test, a_renewed_code_ends_the_old_one_and_its_sessions) {
    const auto server = start();
    const auto client = server->client();
    const signed_in before = sign_in(*client, students_[0].id, students_[0].code);
    ASSERT_FALSE(before.cookie.empty());
    const run_result renewed =
        run_tool({"serve", "--renew-code", students_[0].id, batch_.string()});
    EXPECT_EQ(renewed.exit_status, 0) << renewed.errors;
    // Read again from the batch, since students_ still holds the old code, which is needed below.
    const std::string code = students_listed(batch_)[0].back();
    EXPECT_NE(code, students_[0].code);
    // The codes of the other students have to stay as they were: they have been handed out.
    EXPECT_EQ(students_listed(batch_)[1].back(), students_[1].code);
    EXPECT_EQ(renewed.output,
              students_[0].id + " has a new access code: " + code + " (also in " +
                  (batch_ / "bundles" / "students.csv").string() +
                  "); the old one no longer signs in, and the sessions it signed in are ended\n")
        << "shown to the instructor, to pass on";

    // The session was opened with the old code, so it ends with that code; otherwise whoever had
    // learned the code would stay signed in.
    EXPECT_EQ(client->Get("/student", {{"Cookie", before.cookie}})->status, 303);
    EXPECT_EQ(sign_in(*client, students_[0].id, students_[0].code).cookie, "");
    EXPECT_NE(sign_in(*client, students_[0].id, code).cookie, "");
}

// Sends secrets by every way a request can carry them (form, cookie, header and query), stops the
// server and then reads its log line by line.
TEST_F(course_server_test, logs_each_request_without_a_secret_and_stops_on_sigterm) {
    const auto server = start();
    const auto client = server->client();
    const signed_in first = sign_in(*client, students_[0].id, students_[0].code);
    hand_in(*client, first, students_[0].password);
    client->Get("/instructor/grades.csv", {{"Authorization", "Bearer " + token()}});
    // As a browser sends a control character: escaped, and decoded for the route.
    client->Get("/no%1B[2Jsuch?code=" + students_[1].code);
    // A "%0A" sent as such, and a line break: told apart.
    client->Get("/a%250Ab");
    // The path is decoded first and escaped again for the log: "%0A" becomes a line break and is
    // written as %0A, while "%250A" becomes the text "%0A" and is written as %250A, so the two
    // cannot be confused.
    client->Get("/a%0Ab");
    server->send_signal(SIGTERM);
    // Once the process has ended the log is complete, so it is read only after this.
    ASSERT_TRUE(server->ends_within(ends_promptly));
    EXPECT_EQ(server->exit_status(), 0);

    const std::string log = read_file(log_);
    // Of the cookie, the value after '=' is looked for, since its name is no secret.
    for (const std::string& secret :
         {students_[0].code, students_[1].code, students_[0].password, token(),
          first.cookie.substr(first.cookie.find('=') + 1), first.form_token}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    std::istringstream lines(log);
    std::string line;
    // The first three lines have a fixed order: the address, the course, and the file that holds
    // the token. The path is logged, the token is not.
    std::getline(lines, line);
    EXPECT_EQ(line, server->address());
    std::getline(lines, line);
    EXPECT_EQ(line, "course: batch") << "the batch folder's name, given no title";
    std::getline(lines, line);
    EXPECT_EQ(line, "the instructor's token: " + (batch_ / "instructor_token.txt").string());
    std::vector<std::string> requests;
    static const std::regex logged(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+01:00 (GET|POST) (\\S+) (\\d{3}) [0-9.]+ms");
    // rfind with position 0 tests whether the line starts with the text. The loop also uses up the
    // "stopping: " line, so the next one read is the last.
    while (std::getline(lines, line) && line.rfind("stopping: ", 0) != 0) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, logged)) << line;
        requests.push_back(match[2].str() + " " + match[3].str());
    }
    // Each line is written once its answer is sent, so two requests on two
    // connections may be logged in either order.
    std::sort(requests.begin(), requests.end());
    // The expected list is in sorted order too, where "%0" comes before "%2". The "/student 200"
    // is not asked for in this test itself: it comes from sign_in, which fetches the form token.
    EXPECT_EQ(requests,
              (std::vector<std::string>{"/a%0Ab 404", "/a%250Ab 404", "/instructor/grades.csv 200",
                                        "/no%1B[2Jsuch 404", "/sign-in 303", "/student 200",
                                        "/student/answers 303"}));
    std::getline(lines, line);
    EXPECT_EQ(line, "stopped; every hand-in is in " + (batch_ / "course.sqlite").string());
}

// Whatever a line of the log holds, it stays one line that a terminal shows
// as text: each byte of a control character, a line separator or no UTF-8
// character written as %XX.
TEST(log_text, writes_each_control_byte_and_each_stray_byte_as_its_code) {
    // Some strings are split in two because a hex escape takes in every hex digit after it:
    // "\x9b2J" would read the 2 as part of the number. The string with NUL gives its length, 4, or
    // it would end at the first byte. In "\xff\xc3(" the C3 opens a two-byte character that '('
    // does not complete, so C3 is escaped and '(' stays.
    const struct {
        const char* what;
        std::string line;
        std::string written;
    } cases[] = {
        {"CR and LF", "a\r\nb", "a%0D%0Ab"},
        {"ESC, a terminal's command", "\x1b[2Jno", "%1B[2Jno"},
        {"DEL", "a\x7f", "a%7F"},
        {"NUL, TAB, BEL, the last C0", std::string("\0\t\a\x1f", 4), "%00%09%07%1F"},
        {"C1's CSI and NEL as UTF-8",
         "a\xc2\x9b"
         "2J\xc2\x85",
         "a%C2%9B2J%C2%85"},
        {"CSI as a byte of no character",
         "\x9b"
         "2J",
         "%9B2J"},
        {"bytes of no character", "\xff\xc3(", "%FF%C3("},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a%E2%80%A8b%E2%80%A9"},
        {"text in any script, spaces and % as they are", "Zo\xc3\xab \xe5\xad\xa6 100%",
         "Zo\xc3\xab \xe5\xad\xa6 100%"},
        {"printable ASCII", " !~", " !~"},
        {"a line past the longest, cut", std::string(longest_log_line + 1, 'x'),
         std::string(longest_log_line, 'x') + "..."},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(log_text(each.line), each.written) << each.what;
    }
    // Covers all 32 control characters below the space, of which the table names a few.
    for (int byte = 0; byte < 0x20; ++byte) {
        // Room for '%', two hex digits and the closing NUL, as in "%0A".
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", byte);
        // Built with a length of 1, so that byte 0 is a string of one character and not an empty
        // one.
        EXPECT_EQ(log_text(std::string(1, static_cast<char>(byte))), code);
    }
}

// Sends far more refused requests than a minute's share of log lines, each with a line break and a
// made-up log line in it, and then accounts for every line that was written or left out.
TEST_F(course_server_test, bounds_the_log_of_a_client_refused_in_a_loop) {
    const auto server = start();
    const auto client = server->client_from("127.0.0.2");
    // An issuer of 15 KB, with a forged line in it, from no LMS.
    const std::string forged = "\r\n2027-01-01T00:00:00Z GET /forged 200 0.1ms\r\n";
    // The made-up line stands right after the address, so it survives both the cut to 6000
    // characters below and the cut the log makes.
    const std::string issuer = "https://lms.example.edu/" + forged + std::string(15000, 'x');
    constexpr std::size_t logins = 200;
    // Taken before the first request and again after the last, to know how many minutes of the
    // clock the requests touched.
    const std::time_t began = std::time(nullptr);
    for (std::size_t i = 0; i < logins; ++i) {
        // Cut to 6000 characters to stay within the limit on bodies: too large a form would be
        // refused for its size, not with the 400 expected here.
        const auto answer = client->Post("/lti/login", {{"Sec-Fetch-Site", "cross-site"}},
                                         httplib::Params{{"iss", issuer.substr(0, 6000)},
                                                         {"login_hint", "1"},
                                                         {"target_link_uri", "x"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
    }
    // The whole issuer, this time in the address. Encoding it keeps the line breaks from ending
    // the request line on the way.
    const auto by_get =
        client->Get("/lti/login?iss=" + httplib::detail::encode_query_param(issuer) +
                    "&login_hint=1&target_link_uri=x");
    ASSERT_TRUE(by_get);
    EXPECT_EQ(by_get->status, 400);
    const std::time_t ended = std::time(nullptr);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->ends_within(ends_promptly));

    // Each refusal is two lines, its own and its request's, counted
    // together against the client's bound in each minute of the clock.
    const std::string log = read_file(log_);
    // Counts the clock minutes touched, not the time elapsed: from second 119 to second 121 gives
    // 2 - 1 + 1 = 2, although only two seconds passed.
    const std::size_t minutes = static_cast<std::size_t>(ended / 60 - began / 60 + 1);
    std::size_t logged = 0;
    std::size_t left_out = 0;
    std::size_t left_out_lines = 0;
    std::istringstream lines(log);
    std::string line;
    static const std::regex counted("\\S+ (\\d+) more requests from 127\\.0\\.0\\.2 "
                                    "left out of the log");
    while (std::getline(lines, line)) {
        // rfind gives 0 only if the line starts with the made-up text, which happens when its line
        // break reached the log unescaped.
        EXPECT_NE(line.rfind("2027-01-01T00:00:00Z GET /forged", 0), 0U) << "a forged line";
        // A line that was cut is longer than the limit by its three dots, hence the margin.
        EXPECT_LE(line.size(), longest_log_line + 4);
        std::smatch match;
        // Matches both lines of a refusal, the reason and the request; a line that sums up the
        // rest falls to the second branch.
        if (line.find("an LTI launch was refused: ") != std::string::npos ||
            line.find(" /lti/login 400 ") != std::string::npos) {
            ++logged;
        } else if (std::regex_match(line, match, counted)) {
            ++left_out_lines;
            left_out += std::stoul(match[1].str());
        }
    }
    EXPECT_LE(logged, minutes * requests_logged_per_minute);
    // The other side of the bound: a full minute's share must have been logged, so that silence
    // does not pass for a limit.
    EXPECT_GE(logged, requests_logged_per_minute);
    EXPECT_LE(left_out_lines, minutes);
    // 200 posts and one GET at two lines each make 402. The numbers in the summary lines count
    // lines as well, so nothing may go missing without being counted.
    EXPECT_EQ(logged + left_out, 2 * (logins + 1)) << log;
    // The posts alone brought 200 times 6000 characters, over a million, in their issuers.
    EXPECT_LT(log.size(), 64U * 1024) << "bounded in bytes";
    EXPECT_NE(log.find("https://lms.example.edu/%0D%0A2027-01-01T00:00:00Z GET /forged"),
              std::string::npos)
        << "shown escaped";
}

// Starts the server with a certificate of its own and goes through sign-in and download over
// HTTPS.
TEST_F(course_server_test, speaks_tls_with_a_secure_cookie) {
    ASSERT_TRUE(make_certificate(path("cert.pem"), path("key.pem")));
    const auto server =
        start({"--tls-cert", path("cert.pem").string(), "--tls-key", path("key.pem").string()});
    ASSERT_EQ(server->address().rfind("https://127.0.0.1:", 0), 0u) << server->address();
    httplib::SSLClient client("127.0.0.1", server->port());
    // The certificate was made just now for this test, so the client must not check it against the
    // authorities it knows.
    client.enable_server_certificate_verification(false);
    const httplib::Result result =
        client.Post("/sign-in", httplib::Params{{"student_id", students_[0].id},
                                                {"access_code", students_[0].code}});
    ASSERT_TRUE(result);
    const std::string cookie = set_cookie_of(result);
    // Starts at the first ';' because the session value differs each time. With no cookie at all
    // substr throws, which also fails the test.
    EXPECT_EQ(cookie.substr(cookie.find(';')),
              "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict; Secure");
    EXPECT_EQ(result->get_header_value("Strict-Transport-Security"), "max-age=31536000")
        << "never over plain HTTP again";
    const httplib::Result bundle =
        client.Get("/student/bundle", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->body, read_file(batch_ / "bundles" / students_[0].bundle));
}

// Behind a proxy that speaks HTTPS the server listens on plain HTTP, and
// the address students open says https: every cookie is Secure and every
// answer asks for HTTPS from then on, as when the server holds the
// certificate; an http address asks for neither.
TEST_F(course_server_test, is_secure_behind_a_proxy_whenever_the_public_url_is_https) {
    const struct {
        const char* public_url;
        bool secure;
    } cases[] = {
        {"https://course.example.edu/", true},
        {"https://course.example.edu/lab1/", true},
        {"http://course.example.edu/", false},
    };
    // The server goes out of scope at the end of each pass and has to be gone before the next one
    // starts, as a batch that is being served is refused to a second server.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.public_url);
        const auto server = start({"--public-url", each.public_url});
        const auto client = server->client();
        std::vector<httplib::Result> answers;
        answers.push_back(
            client->Post("/sign-in", httplib::Params{{"student_id", students_[0].id},
                                                     {"access_code", students_[0].code}}));
        // The session cookie from the student's sign-in, reduced to name and value for the
        // requests below.
        const std::string student = set_cookie_of(answers.back());
        const std::string cookie = student.substr(0, student.find(';'));
        answers.push_back(client->Post("/instructor/sign-in", httplib::Params{{"token", token()}}));
        for (const char* target : {"/", "/student", "/student/bundle", "/instructor", "/health",
                                   "/no-such-page", "/style.css", "/lti/keys"}) {
            answers.push_back(client->Get(target, {{"Cookie", cookie}}));
        }
        // A header of 20 KB is refused before any page is chosen, so this shows that the HTTPS
        // header is also on answers no page has made.
        answers.push_back(client->Get("/", {{"X-Long", std::string(20 * 1024, 'x')}})); // 431
        std::size_t cookies = 0;
        for (const httplib::Result& answer : answers) {
            ASSERT_TRUE(answer);
            SCOPED_TRACE(answer->status);
            EXPECT_EQ(answer->get_header_value("Strict-Transport-Security"),
                      each.secure ? "max-age=31536000" : "");
            // One answer can carry several Set-Cookie headers, as the student's sign-in does, so
            // each is read by its index and not just the first.
            for (std::size_t i = 0; i < answer->get_header_value_count("Set-Cookie"); ++i) {
                const std::string set = answer->get_header_value("Set-Cookie", i);
                ++cookies;
                EXPECT_EQ(set.find("; Secure") != std::string::npos, each.secure) << set;
            }
        }
        // Also makes sure that the check on Secure above ran: with no cookies it would pass
        // without testing anything.
        EXPECT_EQ(cookies, 3U) << "the session and device cookies, the instructor's session";
        EXPECT_EQ(answers.back()->status, 431);
    }
}

// Each case spoils one thing in a sound batch, starts the tool and compares the whole message, so
// a change in wording has to be made here too.
TEST_F(course_server_test, refuses_to_start_without_what_it_serves) {
    const std::string batch = batch_.string();
    // The messages are put together here, before any batch is rebuilt, while the changes run
    // later. The case of the missing bundle therefore needs a rebuilt batch to give its bundles
    // the same names.
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {"no bundles",
         [&] { fs::remove_all(batch_ / "bundles"); },
         {"serve", batch},
         1,
         "login_gate_batch: " + batch +
             "/bundles: does not exist; bundle the batch first "
             "(cmake --workflow --preset dist), then serve it\n"},
        {"a bundle missing",
         [&] { fs::remove(batch_ / "bundles" / students_[2].bundle); },
         {"serve", batch},
         1,
         "login_gate_batch: " + batch + "/bundles/" + students_[2].bundle +
             ": does not exist; bundle the batch first (cmake --workflow --preset dist), then "
             "serve it\n"},
        {"no access codes",
         [&] { fs::remove(batch_ / "access_codes.csv"); },
         {"serve", batch},
         1,
         "login_gate_batch: " + batch +
             "/access_codes.csv: 20270001 has no access code; bundle the batch "
             "first (cmake --workflow --preset dist), then serve it\n"},
        {"renewing an ID not in the batch",
         [] {},
         {"serve", "--renew-code", "20279999", batch},
         1,
         "login_gate_batch: 20279999: has no set in " + batch +
             "; give the ID of one of its students\n"},
        {"an instructor token too short to guess at",
         [&] { write("batch/instructor_token.txt", std::string(31, 'f') + "\n"); },
         {"serve", batch},
         1,
         "login_gate_batch: " + batch +
             "/instructor_token.txt: holds no token of 32 characters or more; move it aside, and "
             "a new one is made when the server starts\n"},
        {"a certificate that is not one",
         [&] { write("cert.pem", "not a certificate"); },
         {"serve", "--tls-cert", path("cert.pem").string(), "--tls-key", path("cert.pem").string(),
          batch},
         1,
         "login_gate_batch: " + path("cert.pem").string() + ": with " + path("cert.pem").string() +
             ", is not a PEM certificate and its private key; give the pair your server's HTTPS "
             "uses\n"},
        {"a site's folder that is none",
         [] {},
         {"serve", "--site", path("nowhere").string()},
         1,
         "login_gate_batch: " + path("nowhere").string() +
             ": is no folder; --site takes the folder that holds the batches (made with "
             "login_gate_batch new DIR/NAME ...)\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The change of the case before may have removed files, so each case starts from a fresh
        // batch; otherwise an earlier fault would be reported in place of its own.
        fs::remove_all(batch_);
        make_batch(read_file(small_class_list()));
        each.change();
        const run_result result = run_tool(each.arguments);
        EXPECT_EQ(result.exit_status, each.status);
        EXPECT_EQ(result.errors, each.message);
    }
    // Mistakes in the command line itself exit with 2, not 1: a port without a host, a port above
    // 65535, a certificate without its key, and no batch at all.
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{"serve", "--listen", "8080", batch},
          {"serve", "--listen", "[::1]:99999", batch},
          {"serve", "--tls-cert", "cert.pem", batch},
          {"serve"}}) {
        EXPECT_EQ(run_tool(usage).exit_status, 2) << usage[1];
    }
}

} // namespace
