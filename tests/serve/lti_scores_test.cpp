// Points sent back to an LMS through LTI Assignment and Grade Services: the
// course in-process, with a clock the test sets and an LMS the test plays
// (a 0 at the closing time, withdrawn when an extension opens the hand-ins
// again; a failure tried again later each time, a refusal given up; each
// score's timestamp; the access token's renewal), and the real server,
// whose stop waits for no LMS.
#include "serve/course/store/store.h"
#include "serve/footing/bounds.h"
#include "serve/lti/platform_tokens.h"
#include "serve/lti/platforms.h"
#include "serve/lti/scores.h"
#include "serve/lti/store.h"
#include "serve/served_course.h"
#include "served_batch.h"

#include <json/json.h>
#include <sqlite3.h>

#include <condition_variable>
#include <csignal>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr unix_seconds closes = 1800000000; // 2027-01-15T09:00:00+01:00
constexpr unix_seconds day = 24 * 60 * 60;
const std::string issuer = "https://lms.example.edu";
const std::string lineitem = "https://lms.example.edu/lineitems/5/lineitem?type_id=1";
// A second LMS course of the same LMS connected to the batch (another
// section), and its line item.
const std::string lineitem_b = "https://lms.example.edu/lineitems/6/lineitem";

lti_platform platform_at(const std::string& origin) {
    return {origin, "tool-1", {"1"}, origin + "/auth", origin + "/token", origin + "/jwks"};
}

Json::Value parsed(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder reader;
    std::string unread;
    Json::parseFromStream(reader, in, &value, &unread);
    return value;
}

const outbound_answer taken{200, {}, "{}", "", "OK"};

// The LMS: an access token for each request, and each score kept as posted,
// answered as `answers` says for its user (200 for the others).
struct stub_lms {
    std::mutex mutex;
    std::vector<Json::Value> scores;
    std::vector<std::string> posted_to; // the scores URL of each score
    std::map<std::string, outbound_answer> answers;
    int tokens = 0;
    std::vector<std::string> asked; // the URL of each request, in order

    outbound_answer operator()(const outbound_request& request) {
        const std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(request.url);
        if (request.url == issuer + "/token") {
            ++tokens;
            return {200, {}, R"({"access_token": "token-1", "expires_in": 3600})", "", "OK"};
        }
        EXPECT_TRUE(request.url ==
                        "https://lms.example.edu/lineitems/5/lineitem/scores?type_id=1" ||
                    request.url == lineitem_b + "/scores")
            << request.url;
        const Json::Value score = parsed(request.body);
        scores.push_back(score);
        posted_to.push_back(request.url);
        const auto answer = answers.find(score["userId"].asString());
        return answer == answers.end() ? taken : answer->second;
    }
    std::vector<Json::Value> of(const std::string& subject) {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<Json::Value> theirs;
        for (const Json::Value& each : scores) {
            if (each["userId"].asString() == subject) {
                theirs.push_back(each);
            }
        }
        return theirs;
    }
    // The scores URL of each score posted for `subject`.
    std::multiset<std::string> where(const std::string& subject) {
        const std::lock_guard<std::mutex> lock(mutex);
        std::multiset<std::string> theirs;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            if (scores[i]["userId"].asString() == subject) {
                theirs.insert(posted_to[i]);
            }
        }
        return theirs;
    }
};

class lti_scores_test : public served_batch_test {
  protected:
    void SetUp() override {
        setenv("TZ", "XST-1", 1);
        tzset();
        // A student for each LMS user of the tables below: a student is
        // bound to one LMS user at a time.
        std::string roster = "student_id\n";
        for (int i = 1; i <= 12; ++i) {
            roster += std::to_string(20270000 + i) + "\n";
        }
        make_batch(roster);
        register_platform(database_.string(), platform_at(issuer));
    }
    // Binds the LMS's user `subject` to `student_id`, launched from the
    // line item `item` of the LMS course cs101.
    void bind(const std::string& subject, const std::string& student_id,
              const std::string& item = lineitem, const std::string& from = issuer) {
        lti_store store(database_);
        store.bind(from, subject, student_id, binding_kind::by_code);
        store.keep_line_item({from, "tool-1", "lab-1", item, "cs101", "Lab 1"});
        store.connect({from, "tool-1", "cs101", "Security 101", "SEC101"});
        store.keep_user_context({from, "tool-1", subject, "cs101"});
    }
    // The LMS course cs102 connected too, with its line item.
    void connect_second_course() {
        lti_store store(database_);
        store.keep_line_item({issuer, "tool-1", "lab-1-b", lineitem_b, "cs102", "Lab 1"});
        store.connect({issuer, "tool-1", "cs102", "Security 101, section 2", "SEC101-2"});
    }
    std::unique_ptr<served_course> served(const lti_limits& limits = {}) {
        course_settings settings;
        settings.times.closes = closes;
        return std::make_unique<served_course>(
            read_whole_batch(batch_), false, settings, "",
            [this](const outbound_request& request) { return lms_(request); },
            [this] { return clock_.load(); }, "", std::nullopt, limits);
    }
    // A score of the LMS's user `subject` for the line item `item`, as the
    // outbox keeps it.
    static lti_score score_of(const std::string& subject, const std::string& item,
                              const std::string& student_id, const std::string& given,
                              score_state state) {
        lti_score score;
        score.issuer = issuer;
        score.client_id = "tool-1";
        score.subject = subject;
        score.lineitem = item;
        score.student_id = student_id;
        score.given = given;
        score.state = state;
        return score;
    }
    // The outbox as kept, by the LMS's user.
    std::map<std::string, lti_score> outbox() {
        std::map<std::string, lti_score> kept;
        for (lti_score& each : lti_store(database_).scores()) {
            kept[each.subject] = std::move(each);
        }
        return kept;
    }

    fs::path database_ = batch_ / "course.sqlite";
    std::atomic<unix_seconds> clock_{closes - 3600};
    stub_lms lms_;
};

TEST_F(lti_scores_test, sends_a_0_only_once_a_students_own_closing_time_passed_and_withdraws_it) {
    bind("user-extended", students_[1].id); // decided first in each turn
    bind("user-ann", students_[0].id);
    const auto course = served();
    course->send_scores();
    EXPECT_TRUE(lms_.of("user-ann").empty()) << "no answer, hand-ins open: nothing";

    // Given as serve --extend gives it, from another process, before the
    // closing time, and by no page: the sender takes it up itself.
    course_store other(database_);
    other.settings().keep_extension(students_[1].id, extension{closes + day, closes + day});
    clock_ = closes + 60;
    course->send_scores();
    const std::vector<Json::Value> ann = lms_.of("user-ann");
    ASSERT_EQ(ann.size(), 1U);
    EXPECT_EQ(ann[0]["scoreGiven"].asDouble(), 0);
    EXPECT_EQ(ann[0]["scoreMaximum"].asDouble(), 1);
    EXPECT_EQ(ann[0]["activityProgress"].asString(), "Completed");
    EXPECT_EQ(ann[0]["gradingProgress"].asString(), "FullyGraded");
    EXPECT_TRUE(lms_.of("user-extended").empty()) << "their own closing time has not come";

    // An extension after the 0: the hand-ins are open again, the 0 withdrawn.
    other.settings().keep_extension(students_[0].id, extension{closes + day, closes + day});
    course->send_scores();
    const std::vector<Json::Value> withdrawn = lms_.of("user-ann");
    ASSERT_EQ(withdrawn.size(), 2U);
    EXPECT_FALSE(withdrawn[1].isMember("scoreGiven")) << withdrawn[1];
    EXPECT_FALSE(withdrawn[1].isMember("scoreMaximum")) << withdrawn[1];
    EXPECT_EQ(withdrawn[1]["activityProgress"].asString(), "Initialized");
    EXPECT_EQ(withdrawn[1]["gradingProgress"].asString(), "NotReady");
    EXPECT_GT(withdrawn[1]["timestamp"].asString(), withdrawn[0]["timestamp"].asString());
    course->send_scores();
    EXPECT_EQ(lms_.of("user-ann").size(), 2U) << "withdrawn once";
    EXPECT_EQ(outbox()["user-ann"].state, score_state::sent);

    // Their own closing time passes with no answer: a 0 again.
    clock_ = closes + day + 60;
    course->send_scores();
    ASSERT_EQ(lms_.of("user-ann").size(), 3U);
    EXPECT_TRUE(lms_.of("user-ann")[2]["scoreGiven"] == 0.0);
    ASSERT_EQ(lms_.of("user-extended").size(), 1U);
    EXPECT_TRUE(lms_.of("user-extended")[0]["scoreGiven"] == 0.0);
}

TEST_F(lti_scores_test, tries_a_failure_again_later_each_time_and_gives_a_refusal_up) {
    const std::string text = "content-type";
    const struct {
        const char* subject;
        outbound_answer answer;
        bool given_up;
        std::string reason; // as the instructor reads it
    } cases[] = {
        {"user-unavailable",
         {503,
          {{text, "text/plain"}},
          "maintenance\r\n2027-01-01 GET /forged 200",
          "",
          "Service Unavailable"},
         false,
         "the LMS answered 503 Service Unavailable: maintenance"},
        {"user-unreachable",
         {0, {}, "", "lms.example.edu: connection refused", {}},
         false,
         "lms.example.edu: connection refused"},
        {"user-token-refused", {401, {}, "", "", {}}, false, "the LMS answered 401"},
        {"user-timed-out", {408, {}, "", "", {}}, false, "the LMS answered 408"},
        {"user-too-many", {429, {}, "", "", {}}, false, "the LMS answered 429"},
        {"user-bad",
         {400,
          {{text, "application/json; charset=utf-8"}},
          R"({"error": "invalid_request", "message": "Incorrect score received"})",
          "",
          "Bad Request"},
         true,
         "the LMS answered 400 Bad Request: Incorrect score received"},
        {"user-unknown",
         {404,
          {{text, "text/html"}},
          "<html><body><h1>Not Found</h1></body></html>",
          "",
          "Not Found"},
         true,
         "the LMS answered 404 Not Found"},
        {"user-forbidden",
         {403, {{text, "text/plain"}}, "not <b>yours</b> " + std::string(5000, 'x'), "", {}},
         true,
         "the LMS answered 403: not <b>yours</b> " + std::string(200 - 17, 'x') + "..."},
        // What an LMS's answer holds reaches the class page as one plain,
        // short line, whichever part of the answer holds it.
        {"user-json-controls",
         {422,
          {{text, "application/json"}},
          R"({"message": "line one\r\nforged\u001b[31m 100%"})",
          "",
          "Unprocessable"},
         true,
         "the LMS answered 422 Unprocessable: line one%0D%0Aforged%1B[31m 100%25"},
        {"user-json-long",
         {422,
          {{text, "application/json"}},
          R"({"error": ")" + std::string(5000, 'y') + "\"}",
          "",
          "Unprocessable"},
         true,
         "the LMS answered 422 Unprocessable: " + std::string(200, 'y') + "..."},
        {"user-reason-phrase",
         {503, {}, "", "", "Down\x1b[2J" + std::string(100, 'z')},
         false,
         "the LMS answered 503 Down%1B[2J" + std::string(60 - 8, 'z') + "..."},
    };
    for (const auto& each : cases) {
        lms_.answers[each.subject] = each.answer;
        // The one refused alone is the second student's, for the class page.
        bind(each.subject, students_[static_cast<std::size_t>(&each - cases)].id);
    }
    clock_ = closes + 60; // no answer, closed: a 0 for each
    // A schedule of its own, short, with a bound of refusals that is not
    // the default's: the tries up to the longest wait, and one after it.
    lti_limits limits;
    limits.first_score_retry_seconds = 3;
    limits.last_score_retry_seconds = 40;
    limits.score_refusals = 4;
    std::size_t longest = 1;
    while ((limits.first_score_retry_seconds << (longest - 1)) < limits.last_score_retry_seconds) {
        ++longest;
    }
    const auto refusals = static_cast<std::size_t>(limits.score_refusals);
    ASSERT_LT(refusals, longest) << "tries past the refusals' bound";
    const auto course = served(limits);
    const auto posts = [&](const char* subject) { return lms_.of(subject).size(); };
    unix_seconds tried = clock_;
    course->send_scores();
    for (std::size_t attempt = 1; attempt <= longest + 1; ++attempt) {
        const unix_seconds wait = std::min<unix_seconds>(
            limits.first_score_retry_seconds << (attempt - 1), limits.last_score_retry_seconds);
        SCOPED_TRACE("after try " + std::to_string(attempt) + ", a wait of " +
                     std::to_string(wait) + " s");
        clock_ = tried + wait - 1;
        course->send_scores();
        std::map<std::string, lti_score> kept = outbox();
        for (const auto& each : cases) {
            SCOPED_TRACE(each.subject);
            const std::size_t tries = each.given_up ? std::min(attempt, refusals) : attempt;
            EXPECT_EQ(posts(each.subject), tries) << "none before the next try";
            EXPECT_EQ(kept[each.subject].attempts, static_cast<std::int64_t>(tries));
            EXPECT_EQ(kept[each.subject].state, each.given_up && attempt >= refusals
                                                    ? score_state::refused
                                                    : score_state::failing);
            if (!each.given_up) {
                EXPECT_EQ(kept[each.subject].next_try, tried + wait);
            }
        }
        clock_ = tried + wait;
        course->send_scores();
        tried = clock_;
        for (const auto& each : cases) {
            EXPECT_EQ(posts(each.subject),
                      each.given_up ? std::min(attempt + 1, refusals) : attempt + 1)
                << each.subject;
        }
    }

    http_request page;
    page.method = "GET";
    page.path = "/instructor";
    page.headers = {{"authorization", "Bearer " + token()}};
    page.client = "192.0.2.1";
    const std::string shown = course->answer(page).body;
    EXPECT_NE(shown.find("LMS: refused (the LMS answered 403: not &lt;b&gt;yours&lt;/b&gt; xxx"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find(std::string(300, 'x')), std::string::npos) << "the reason is cut short";
    std::map<std::string, lti_score> kept = outbox();
    for (const auto& each : cases) {
        EXPECT_EQ(kept[each.subject].reason, each.reason) << each.subject;
    }
}

// An LMS down for two tries, then up: the score it took is kept as sent,
// with no failed try or reason left over from before.
TEST_F(lti_scores_test, keeps_a_score_taken_after_failures_as_sent_with_its_tries_cleared) {
    bind("user-ann", students_[0].id);
    lms_.answers["user-ann"] = {503, {}, "", "", "Service Unavailable"};
    clock_ = closes + 60; // no answer, closed: a 0
    const auto course = served();
    course->send_scores();
    clock_ = clock_ + 5;
    course->send_scores();
    ASSERT_EQ(outbox()["user-ann"].attempts, 2);
    {
        const std::lock_guard<std::mutex> lock(lms_.mutex);
        lms_.answers.erase("user-ann");
    }
    clock_ = clock_ + 10;
    course->send_scores();
    ASSERT_EQ(lms_.of("user-ann").size(), 3U);
    const lti_score kept = outbox()["user-ann"];
    EXPECT_EQ(kept.state, score_state::sent);
    EXPECT_EQ(kept.attempts, 0);
    EXPECT_EQ(kept.reason, "");
}

TEST_F(lti_scores_test, sends_points_only_to_line_items_of_the_students_own_lms_with_an_address) {
    const std::string other = "https://other-lms.example.edu";
    register_platform(database_.string(), platform_at(other));
    bind("user-ann", students_[0].id);
    {
        lti_store store(database_);
        // Another LMS's line item, and an activity of the student's own LMS
        // whose launches brought none.
        store.keep_line_item(
            {other, "tool-1", "lab-1", other + "/lineitems/9/lineitem", "cs101", "Lab 1"});
        store.connect({other, "tool-1", "cs101", "Security 101", "SEC101"});
        store.keep_line_item({issuer, "tool-1", "lab-2", "", "cs101", "Lab 2"});
    }
    clock_ = closes + 60; // no answer, closed: a 0
    const auto course = served();
    course->send_scores();
    EXPECT_EQ(lms_.asked, (std::vector<std::string>{issuer + "/token",
                                                    "https://lms.example.edu/lineitems/5/lineitem/"
                                                    "scores?type_id=1"}));
    EXPECT_EQ(lms_.of("user-ann").size(), 1U);
}

// A batch connected to two courses of one LMS (two sections): a student's
// points go to the line items of the courses they launched from alone,
// never to one they may not be in, where the LMS refuses them.
TEST_F(lti_scores_test, sends_points_only_to_the_courses_each_student_launched_from) {
    connect_second_course();
    const std::string a = "https://lms.example.edu/lineitems/5/lineitem/scores?type_id=1";
    const std::string b = lineitem_b + "/scores";
    const struct {
        const char* subject;
        std::vector<std::string> launched_from;
        std::multiset<std::string> sent_to;
    } cases[] = {
        {"user-a", {"cs101"}, {a}},
        {"user-b", {"cs102"}, {b}},
        {"user-both", {"cs101", "cs102"}, {a, b}},
    };
    const auto student_of = [&](const auto& each) {
        return students_[static_cast<std::size_t>(&each - cases)].id;
    };
    const auto kept_for = [&](const std::string& subject, const std::string& item) {
        for (const lti_score& each : lti_store(database_).scores()) {
            if (each.subject == subject && each.lineitem == item) {
                return std::optional<lti_score>(each);
            }
        }
        return std::optional<lti_score>();
    };
    {
        lti_store store(database_);
        store.keep_line_item({issuer, "tool-1", "lab-1", lineitem, "cs101", "Lab 1"});
        store.connect({issuer, "tool-1", "cs101", "Security 101", "SEC101"});
        for (const auto& each : cases) {
            store.bind(issuer, each.subject, student_of(each), binding_kind::by_code);
            for (const std::string& context : each.launched_from) {
                store.keep_user_context({issuer, "tool-1", each.subject, context});
            }
        }
        // A line item kept before line items were kept with their course:
        // of no connected course, sent nothing, as before.
        store.keep_line_item(
            {issuer, "tool-1", "lab-0", "https://lms.example.edu/lineitems/4/lineitem", "", ""});
        // What points sent to every course of the LMS left in the outbox: a
        // 0 the LMS refused in a course the student is not in; points it
        // took in one they never launched from.
        lti_score refused =
            score_of("user-a", lineitem_b, students_[0].id, "0", score_state::refused);
        refused.reason = "the LMS answered 422: User not found in course";
        refused.attempts = 3;
        store.keep_score(refused);
        lti_score sent_once = score_of("user-b", lineitem, students_[1].id, "1", score_state::sent);
        sent_once.last_timestamp_ms = (closes - day) * 1000;
        store.keep_score(sent_once);
    }
    clock_ = closes + 60; // no answer, closed: a 0 for each
    const auto course = served();
    course->send_scores();
    for (const auto& each : cases) {
        EXPECT_EQ(lms_.where(each.subject), each.sent_to) << each.subject;
    }
    for (const std::string& asked : lms_.asked) {
        EXPECT_EQ(asked.find("/lineitems/4/"), std::string::npos) << "a line item of no course";
    }
    EXPECT_FALSE(kept_for("user-a", lineitem_b)) << "never taken: out of the outbox";
    const std::optional<lti_score> left = kept_for("user-b", lineitem);
    ASSERT_TRUE(left) << "taken once: left as it is, not withdrawn";
    EXPECT_EQ(left->given, "1");
    EXPECT_EQ(left->state, score_state::sent);
    EXPECT_EQ(left->last_timestamp_ms, (closes - day) * 1000);

    // The student launches from the second course too: its gradebook gets
    // their points at the next turn, the first's nothing again.
    lti_store(database_).keep_user_context({issuer, "tool-1", "user-a", "cs102"});
    course->send_scores();
    EXPECT_EQ(lms_.where("user-a"), (std::multiset<std::string>{a, b}));
    EXPECT_EQ(lms_.where("user-both"), (std::multiset<std::string>{a, b}));
}

// A database kept before each user's courses were: a user is taken as
// launched from the courses whose gradebooks took their points; one whose
// points no gradebook took yet is sent them as before, in every course of
// their LMS, so that no score that went out stops.
TEST_F(lti_scores_test, takes_the_users_of_an_older_database_as_launched_where_points_were_taken) {
    connect_second_course();
    bind("user-taken-in-a", students_[0].id);
    bind("user-none-taken", students_[1].id);
    {
        lti_store store(database_);
        lti_score sent_once =
            score_of("user-taken-in-a", lineitem, students_[0].id, "1", score_state::sent);
        sent_once.last_timestamp_ms = (closes - day) * 1000;
        store.keep_score(sent_once);
        lti_score refused =
            score_of("user-taken-in-a", lineitem_b, students_[0].id, "1", score_state::refused);
        refused.reason = "the LMS answered 422: User not found in course";
        refused.attempts = 3;
        store.keep_score(refused);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE lti_user_contexts", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    clock_ = closes + 60; // no answer, closed: a 0 for each
    const auto course = served();
    course->send_scores();
    const std::string a = "https://lms.example.edu/lineitems/5/lineitem/scores?type_id=1";
    EXPECT_EQ(lms_.where("user-taken-in-a"), (std::multiset<std::string>{a}));
    EXPECT_EQ(lms_.where("user-none-taken"),
              (std::multiset<std::string>{a, lineitem_b + "/scores"}));
    for (const lti_score& each : lti_store(database_).scores()) {
        EXPECT_FALSE(each.subject == "user-taken-in-a" && each.lineitem == lineitem_b)
            << "never taken: out of the outbox";
    }
}

TEST_F(lti_scores_test, stamps_each_score_later_than_the_last_to_the_millisecond) {
    const struct {
        std::int64_t milliseconds;
        const char* stamp;
    } stamps[] = {
        {1800000000042, "2027-01-15T09:00:00.042+01:00"},
        {1800000000000, "2027-01-15T09:00:00.000+01:00"},
        {1800000059999, "2027-01-15T09:00:59.999+01:00"},
    };
    for (const auto& each : stamps) {
        EXPECT_EQ(score_timestamp(each.milliseconds), each.stamp);
    }

    bind("user-ann", students_[0].id);
    const auto course = served();
    // Closed, a 0; the clock set back before the closing time, open again
    // and withdrawn; then closed again: each later than the one before.
    for (const unix_seconds at : {closes + 60, closes - 3600, closes + 60}) {
        clock_ = at;
        course->send_scores();
    }
    const std::vector<Json::Value> sent = lms_.of("user-ann");
    ASSERT_EQ(sent.size(), 3U);
    static const std::regex iso("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+01:00");
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string stamp = sent[i]["timestamp"].asString();
        EXPECT_TRUE(std::regex_match(stamp, iso)) << stamp;
        if (i > 0) {
            EXPECT_GT(stamp, sent[i - 1]["timestamp"].asString()) << "one zone: in text order";
        }
    }
}

TEST(platform_tokens_test, renews_a_token_a_minute_before_it_expires) {
    const unix_seconds granted_at = closes;
    const struct {
        unix_seconds later;
        int requests;
    } cases[] = {{0, 1}, {3000, 1}, {3539, 1}, {3540, 2}, {3590, 2}, {4000, 2}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.later);
        int requests = 0;
        platform_tokens tokens(
            [](const std::string&) { return "signed"; },
            [&](const outbound_request&) {
                ++requests;
                return outbound_answer{
                    200, {}, R"({"access_token": "t", "expires_in": 3600})", "", "OK"};
            });
        std::string failure;
        const lti_platform platform = platform_at(issuer);
        EXPECT_EQ(tokens.token_for(platform, "scope", granted_at, failure), "t");
        EXPECT_EQ(tokens.token_for(platform, "scope", granted_at + each.later, failure), "t");
        EXPECT_EQ(requests, each.requests);
    }
}

// The client assertion the tool proves itself with (RFC 7523): for the
// platform's token URL, from the tool's client ID, once (its own jti), and
// good for five minutes from the time it is made, no less and no more.
TEST(platform_tokens_test, asserts_the_client_for_five_minutes_from_now) {
    std::vector<Json::Value> assertions;
    platform_tokens tokens(
        [&](const std::string& claims) {
            assertions.push_back(parsed(claims));
            return "signed";
        },
        [](const outbound_request&) {
            return outbound_answer{200, {}, R"({"access_token": "t", "expires_in": 60})", "", "OK"};
        });
    const lti_platform platform = platform_at(issuer);
    std::string failure;
    for (const unix_seconds at : {closes, closes + 1000}) {
        EXPECT_EQ(tokens.token_for(platform, "scope", at, failure), "t");
    }
    ASSERT_EQ(assertions.size(), 2U);
    for (std::size_t i = 0; i < assertions.size(); ++i) {
        const Json::Value& claims = assertions[i];
        const unix_seconds at = i == 0 ? closes : closes + 1000;
        EXPECT_EQ(claims["iss"].asString(), "tool-1");
        EXPECT_EQ(claims["sub"].asString(), "tool-1");
        EXPECT_EQ(claims["aud"].asString(), issuer + "/token");
        EXPECT_EQ(claims["iat"].asInt64(), at);
        EXPECT_EQ(claims["exp"].asInt64(), at + 300);
    }
    EXPECT_NE(assertions[0]["jti"].asString(), assertions[1]["jti"].asString());
}

TEST(score_poster_test, asks_for_a_new_token_only_after_the_lms_refused_the_one_it_had) {
    const struct {
        int status;
        const char* next_token;
    } cases[] = {{401, "t2"}, {503, "t1"}, {403, "t1"}, {200, "t1"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.status);
        int granted = 0;
        std::vector<std::string> used;
        const auto send = [&](const outbound_request& request) {
            if (request.url == issuer + "/token") {
                return outbound_answer{200,
                                       {},
                                       R"({"access_token": "t)" + std::to_string(++granted) + "\"}",
                                       "",
                                       "OK"};
            }
            for (const auto& [name, value] : request.headers) {
                if (name == "Authorization") {
                    used.push_back(value);
                }
            }
            return outbound_answer{used.size() == 1 ? each.status : 200, {}, "", "", {}};
        };
        platform_tokens tokens([](const std::string&) { return "signed"; }, send);
        score_poster poster(tokens, send);
        const lti_platform platform = platform_at(issuer);
        for (int post = 0; post < 2; ++post) {
            poster.post(platform, lineitem, "user-ann", "1", "2027-01-15T09:00:00.000+01:00",
                        closes);
        }
        ASSERT_EQ(used.size(), 2U);
        EXPECT_EQ(used[0], "Bearer t1");
        EXPECT_EQ(used[1], std::string("Bearer ") + each.next_token);
    }
}

// The LMS on the loopback, over HTTP: it grants tokens, and answers a
// score at once, or holds it unanswered while `holding`.
class loopback_lms {
  public:
    loopback_lms() {
        server_.Post("/token", [](const httplib::Request&, httplib::Response& answer) {
            answer.set_content(R"({"access_token": "token-1", "expires_in": 3600})",
                               "application/json");
        });
        server_.Post("/lineitems/5/lineitem/scores",
                     [this](const httplib::Request& request, httplib::Response& answer) {
                         std::unique_lock<std::mutex> lock(mutex_);
                         ++arrived_;
                         changed_.notify_all();
                         if (holding_) {
                             changed_.wait_for(lock, ends_promptly, [this] { return !holding_; });
                             answer.status = 503; // taken by no one: the server is gone
                             return;
                         }
                         scores_.push_back(parsed(request.body));
                         changed_.notify_all();
                         answer.set_content("{}", "application/json");
                     });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~loopback_lms() {
        hold(false);
        server_.stop();
        thread_.join();
    }
    std::string origin() const {
        return "http://127.0.0.1:" + std::to_string(port_);
    }
    void hold(bool holding) {
        const std::lock_guard<std::mutex> lock(mutex_);
        holding_ = holding;
        changed_.notify_all();
    }
    // Whether `count` scores came, answered or not, within ends_promptly.
    bool arrived(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, ends_promptly, [&] { return arrived_ >= count; });
    }
    // The first score taken, once one is, within ends_promptly.
    std::optional<Json::Value> taken() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, ends_promptly, [this] { return !scores_.empty(); })) {
            return std::nullopt;
        }
        return scores_.front();
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int arrived_ = 0;
    std::vector<Json::Value> scores_;
};

using lti_scores_stop_test = served_batch_test;

TEST_F(lti_scores_stop_test, stops_in_its_grace_while_the_lms_holds_a_score_and_sends_it_after) {
    loopback_lms lms;
    register_platform((batch_ / "course.sqlite").string(), platform_at(lms.origin()));
    {
        lti_store store(batch_ / "course.sqlite");
        store.bind(lms.origin(), "user-ann", students_[0].id, binding_kind::by_code);
        store.keep_line_item({lms.origin(), "tool-1", "lab-1",
                              lms.origin() + "/lineitems/5/lineitem", "cs101", "Lab 1"});
        store.connect({lms.origin(), "tool-1", "cs101", "Security 101", "SEC101"});
    }
    // Closed a year ago: a 0 for each student without an answer, at once.
    const std::vector<std::string> closed = {"--closes", "2026-01-15T08:00Z"};
    lms.hold(true);
    auto server = start(closed);
    ASSERT_TRUE(lms.arrived(1)) << read_file(log_);
    server->send_signal(SIGTERM);
    EXPECT_TRUE(server->ends_within(footing_bounds{}.stop_grace)) << read_file(log_);
    const std::vector<lti_score> kept = lti_store(batch_ / "course.sqlite").scores();
    ASSERT_EQ(kept.size(), 1U) << "in the outbox until the LMS took it";
    EXPECT_EQ(kept[0].state, score_state::waiting);
    EXPECT_EQ(kept[0].attempts, 0) << "the stop costs no try";

    lms.hold(false);
    server = start(closed);
    const std::optional<Json::Value> score = lms.taken();
    ASSERT_TRUE(score) << read_file(log_);
    EXPECT_EQ((*score)["userId"].asString(), "user-ann");
    EXPECT_TRUE((*score)["scoreGiven"] == 0.0) << *score;
}

} // namespace
