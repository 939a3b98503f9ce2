// The pieces every answer of the course is made of, in process: escaping,
// the safety headers, the 429's wait, the cookies read and set, the site's
// path, the same-site check and the SQLite wrapper. Each table's rows differ
// in the data alone.
#include "batch_format.h"
#include "serve/sqlite/sqlite.h"
#include "serve/web/page_frame.h"
#include "serve/web/rate_limit.h"
#include "serve/web/responses.h"
#include "serve/web/same_site.h"
#include "serve/web/site_path.h"

#include "base/refusal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

// Calls the functions behind the course's web answers directly, with no server or socket, and
// compares what they return with fixed text. Requests are built by hand from a list of headers,
// and responses are searched for a header by name. The course's name and the site's public address
// are state of the whole process, so a test that sets one sets it back to empty, or later tests
// would see other titles, paths and cookie names. The rate limit runs on a clock that the test
// moves, and the SQLite wrapper on a temporary file.
http_request request_with(std::vector<std::pair<std::string, std::string>> headers) {
    http_request request;
    request.method = "POST";
    request.path = "/sign-in";
    request.headers = std::move(headers);
    return request;
}

// The name must match in upper and lower case too, and the first match wins. A missing header
// gives "", the same as one with an empty value.
std::string header_value(const http_response& response, const std::string& name) {
    for (const auto& [each, value] : response.headers) {
        if (each == name) {
            return value;
        }
    }
    return "";
}

// The site placed under `public_url` for one test, and at the root again after.
class placed_site {
  public:
    // If place_the_site throws on an unfit address, the object was never built and its destructor
    // does not run. Use it with addresses that are fit to serve under.
    explicit placed_site(const std::string& public_url) {
        place_the_site(public_url);
    }
    // Runs on each way out of the scope, an ASSERT that returns early included, so the next test
    // finds the site at the root.
    ~placed_site() {
        place_the_site("");
    }
};

TEST(answer_pieces, escapes_each_character_that_html_reads_as_markup) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain words, digits 0123 and é", "plain words, digits 0123 and é"},
        {"a & b", "a &amp; b"},
        {"<script>", "&lt;script&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
    };
    // The row "&amp;" becomes "&amp;amp;": text is escaped again even if it looks escaped already,
    // so each text must pass through here exactly once. Characters outside ASCII, such as é, go
    // through unchanged.
    for (const auto& each : cases) {
        EXPECT_EQ(html_escaped(each.text), each.escaped) << each.text;
    }
}

TEST(answer_pieces, writes_every_text_of_a_page_escaped) {
    const std::string hostile = "<b>\"x\"&'y'</b>";
    const std::string escaped = "&lt;b&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;/b&gt;";
    name_the_course(hostile);
    // The heading goes in raw, while the body is markup that paragraph and notice_line have
    // already escaped. The page must therefore escape the first and leave the second alone;
    // escaping both would turn the body's own tags into visible text.
    const std::string whole = page(hostile, paragraph(hostile) + notice_line(hostile));
    // The name is cleared before the first check, since it would otherwise stay set for the tests
    // that follow.
    name_the_course("");
    EXPECT_NE(whole.find("<title>" + escaped + " – " + escaped + "</title>"), std::string::npos)
        << whole;
    EXPECT_NE(whole.find("<header><p>" + escaped + "</p></header>"), std::string::npos) << whole;
    EXPECT_NE(whole.find("<h1>" + escaped + "</h1>"), std::string::npos) << whole;
    EXPECT_NE(whole.find("<p>" + escaped + "</p>\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("<p class=\"notice\">" + escaped + "</p>\n"), std::string::npos) << whole;
    // Each place was checked above for the escaped form; this catches a raw copy anywhere else in
    // the page.
    EXPECT_EQ(whole.find(hostile), std::string::npos) << whole;
    // An empty notice gives no paragraph at all, so callers can add the line without asking
    // whether there is something to say.
    EXPECT_EQ(notice_line(""), "");
}

TEST(answer_pieces, carries_the_form_token_in_the_sign_out_form) {
    const std::string form = sign_out_form("0123abcd");
    EXPECT_NE(form.find("<input type=\"hidden\" name=\"form_token\" value=\"0123abcd\">"),
              std::string::npos)
        << form;
    // Holds while the site is at the root; under a path, the links of the site begin with that
    // path.
    EXPECT_NE(form.find("action=\"/sign-out\""), std::string::npos) << form;
}

TEST(answer_pieces, names_the_style_sheet_by_its_contents) {
    const std::string path = style_sheet_path();
    // Searching backwards from position 0 tests for a prefix. It has to be an ASSERT, because
    // substr below throws when the path is shorter than the prefix.
    ASSERT_EQ(path.rfind("/style.css?v=", 0), 0U) << path;
    const std::string version = path.substr(std::string("/style.css?v=").size());
    EXPECT_EQ(version.size(), 16U) << path;
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos) << path;
}

TEST(answer_pieces, adds_the_safety_headers_an_answer_lacks_and_no_others) {
    const struct {
        const char* name;
        bool secure;
        bool own_policy;
        bool own_cache;
        std::vector<std::pair<std::string, std::string>> added;
    } cases[] = {
        {"a page over plain HTTP",
         false,
         false,
         false,
         {{"Content-Security-Policy", content_security_policy()},
          {"X-Frame-Options", "DENY"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "same-origin"},
          {"Cache-Control", "no-store"}}},
        {"a page over HTTPS",
         true,
         false,
         false,
         {{"Content-Security-Policy", content_security_policy()},
          {"X-Frame-Options", "DENY"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "same-origin"},
          {"Cache-Control", "no-store"},
          {"Strict-Transport-Security", "max-age=31536000"}}},
        {"a page an LMS may frame, with its own policy",
         false,
         true,
         false,
         {{"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "same-origin"},
          {"Cache-Control", "no-store"}}},
        {"the style sheet, cached",
         true,
         false,
         true,
         {{"Content-Security-Policy", content_security_policy()},
          {"X-Frame-Options", "DENY"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "same-origin"},
          {"Strict-Transport-Security", "max-age=31536000"}}},
    };
    for (const auto& each : cases) {
        http_response given;
        if (each.own_policy) {
            // With a policy of its own that names who may frame the page, the answer must get
            // neither the standard policy nor X-Frame-Options: a DENY would contradict the
            // permission just given.
            given.with("Content-Security-Policy", "frame-ancestors https://lms.example.edu");
        }
        if (each.own_cache) {
            given.with("Cache-Control", "public, max-age=31536000, immutable");
        }
        // The headers present beforehand are counted so that the added ones can be cut off the
        // end. This relies on new headers being appended after the old, and the comparison fixes
        // their order too. With an own policy, `before` is 1 and the three headers after it are
        // compared.
        const std::size_t before = given.headers.size();
        const http_response answered = with_safety_headers(given, each.secure);
        const std::vector<std::pair<std::string, std::string>> added(
            answered.headers.begin() + static_cast<std::ptrdiff_t>(before), answered.headers.end());
        EXPECT_EQ(added, each.added) << each.name;
    }
}

TEST(answer_pieces, forbids_scripts_framing_and_forms_to_other_sites) {
    const std::string& policy = content_security_policy();
    for (const char* directive : {"default-src 'none'", "style-src 'self'", "form-action 'self'",
                                  "frame-ancestors 'none'", "base-uri 'none'"}) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;
    }
    // With no script-src, browsers fall back on default-src 'none' for scripts, so leaving the
    // directive out is what forbids them. Adding one would loosen the policy.
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
}

TEST(answer_pieces, tells_a_wait_in_minutes_rounded_up_and_in_seconds_to_a_client) {
    const struct {
        long long wait;
        const char* told;
    } cases[] = {
        {1, "try again in 1 minute."},         {59, "try again in 1 minute."},
        {60, "try again in 1 minute."},        {61, "try again in 2 minutes."},
        {15 * 60, "try again in 15 minutes."}, {15 * 60 + 1, "try again in 16 minutes."},
    };
    for (const auto& each : cases) {
        // The page rounds up so that nobody is told to come back too early: 61 seconds reads as 2
        // minutes and 901 seconds as 16, while 60 stays at 1. Retry-After carries the exact
        // seconds, 61 and 901.
        const http_response answer = too_many(each.wait, "Too many hand-ins");
        EXPECT_EQ(answer.status, 429) << each.wait;
        EXPECT_NE(answer.body.find(std::string("Too many hand-ins; ") + each.told),
                  std::string::npos)
            << each.wait << ": " << answer.body;
        EXPECT_EQ(header_value(answer, "Retry-After"), std::to_string(each.wait)) << each.wait;
    }
    EXPECT_NE(too_many_sign_ins(30).body.find(
                  "Too many failed sign-ins; try again in 1 minute, or ask your instructor to "
                  "lift the lock."),
              std::string::npos);
}

TEST(answer_pieces, reads_only_the_cookie_of_its_own_name) {
    const struct {
        const char* header;
        std::optional<std::string> found;
    } cases[] = {
        {"login_gate_session=abc", "abc"},
        {"theme=dark; login_gate_session=abc; lang=en", "abc"},
        {"theme=dark;login_gate_session=abc", "abc"},
        {"login_gate_session=first; login_gate_session=second", "first"},
        {"evil_login_gate_session=abc", std::nullopt},
        {"xlogin_gate_session=abc; theme=dark", std::nullopt},
        {"login_gate_session_lab1=abc", std::nullopt},
        {"login_gate_sessionx=abc", std::nullopt},
        {"", std::nullopt},
    };
    // The name has to match whole: a longer name that ends or begins with it is another cookie, as
    // is that of a site under /lab1. The space after a semicolon is optional, and of two cookies
    // with the same name the first counts.
    for (const auto& each : cases) {
        EXPECT_EQ(cookie_of(request_with({{"cookie", each.header}}), session_cookie_name),
                  each.found)
            << each.header;
    }
}

TEST(answer_pieces, names_and_places_the_cookies_of_a_site_under_a_path) {
    const struct {
        const char* public_url;
        const char* base;
        const char* sign_in;
        const char* cookie;
    } cases[] = {
        {"", "/", "/sign-in", "login_gate_session"},
        {"https://course.example.edu", "/", "/sign-in", "login_gate_session"},
        {"https://course.example.edu/", "/", "/sign-in", "login_gate_session"},
        {"https://labs.example.edu/lab1", "/lab1/", "/lab1/sign-in", "login_gate_session_lab1"},
        {"https://labs.example.edu/lab1/", "/lab1/", "/lab1/sign-in", "login_gate_session_lab1"},
        {"https://labs.example.edu/cs/lab-2.a", "/cs/lab-2.a/", "/cs/lab-2.a/sign-in",
         "login_gate_session_cs_lab-2_a"},
    };
    for (const auto& each : cases) {
        // Made anew for each row and undone at its end. The base ends in a slash whether or not
        // the address did. The cookie's name takes the path with slashes and dots turned into
        // underscores, so /cs/lab-2.a adds "_cs_lab-2_a", and two sites on one host do not
        // overwrite each other's cookies.
        const placed_site placed(each.public_url);
        EXPECT_EQ(site_base(), each.base) << each.public_url;
        EXPECT_EQ(site_path("/sign-in"), each.sign_in) << each.public_url;
        EXPECT_EQ(site_cookie_name(session_cookie_name), each.cookie) << each.public_url;
    }
    const placed_site placed("https://labs.example.edu/lab1");
    // The path given, /lti/, is put under the site's own, which makes /lab1/lti/. Browsers accept
    // SameSite=None only together with Secure, so the two attributes must stay together.
    EXPECT_EQ(cookie_across_sites("login_gate_lti_state", "v", 300, "/lti/"),
              "login_gate_lti_state_lab1=v; Path=/lab1/lti/; Max-Age=300; HttpOnly; Secure; "
              "SameSite=None; Partitioned");
}

TEST(answer_pieces, serves_only_under_an_http_address_with_a_plain_path) {
    const struct {
        const char* public_url;
        bool fit;
    } cases[] = {
        {"https://course.example.edu", true},
        {"http://127.0.0.1:8080/lab1/", true},
        {"https://course.example.edu/a%20b/", true},
        {"ftp://course.example.edu/", false},
        {"file:///srv/course", false},
        {"https:///lab1", false},
        {"https://course.example.edu/lab1#top", false},
        {"https://course.example.edu/lab\"1", false},
        {"course.example.edu/lab1", false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(fit_to_serve_under(each.public_url), each.fit) << each.public_url;
    }
    EXPECT_THROW(place_the_site("ftp://course.example.edu/"), refusal);
    // EXPECT_THROW lets the test go on when nothing was thrown, so the site is put back at the
    // root in case the address was taken after all.
    place_the_site("");
}

TEST(answer_pieces, takes_an_origin_as_this_sites_only_whole) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool from_elsewhere;
    } cases[] = {
        {"the Host's own origin",
         {{"origin", "http://127.0.0.1:8080"}, {"host", "127.0.0.1:8080"}},
         false},
        {"the Host's origin, in capitals",
         {{"origin", "HTTP://COURSE.EXAMPLE.EDU"}, {"host", "course.example.edu"}},
         false},
        {"the public origin behind a proxy",
         {{"origin", "https://course.example.edu"}, {"host", "127.0.0.1:8080"}},
         false},
        {"an Origin that carries a path",
         {{"origin", "http://127.0.0.1:8080/x"}, {"host", "127.0.0.1:8080/x"}},
         true},
        {"an Origin that carries a query",
         {{"origin", "http://127.0.0.1:8080?x"}, {"host", "127.0.0.1:8080?x"}},
         true},
        {"an Origin of no scheme",
         {{"origin", "127.0.0.1:8080"}, {"host", "127.0.0.1:8080"}},
         true},
        {"the Host on another port",
         {{"origin", "http://127.0.0.1:8081"}, {"host", "127.0.0.1:8080"}},
         true},
        {"another site", {{"origin", "https://evil.example"}, {"host", "127.0.0.1:8080"}}, true},
    };
    // In the rows with a path or a query, the Host carries the same tail as the Origin. Cutting
    // off the scheme and comparing the rest would accept them, so it is the malformed Origin
    // itself that must be refused. The public origin is passed as well, because behind a proxy the
    // Host is the inner address.
    for (const auto& each : cases) {
        EXPECT_EQ(sent_from_another_site(request_with(each.headers), "https://course.example.edu"),
                  each.from_elsewhere)
            << each.name;
    }
    // Scheme and host are put in lower case and the port is kept; path, query and fragment are
    // dropped. An address that is not HTTP, or has no scheme, gives "".
    EXPECT_EQ(origin_of("https://Course.Example.edu:8443/lab1/?x#y"),
              "https://course.example.edu:8443");
    EXPECT_EQ(origin_of("ftp://course.example.edu/"), "");
    EXPECT_EQ(origin_of("course.example.edu"), "");
}

TEST(answer_pieces, tells_each_wrong_id_the_same_and_a_short_one_to_be_typed_whole) {
    const std::string whole(batch_format::student_id_digits, '1');
    const std::string hint = std::string(not_signed_in) +
                             " Type your student ID whole, with its leading zeros: it has " +
                             std::to_string(batch_format::student_id_digits) + " digits.";
    const struct {
        std::string typed;
        std::string told;
    } cases[] = {
        {"", not_signed_in},          {"1", hint},
        {whole.substr(1), hint},      {whole, not_signed_in},
        {whole + "1", not_signed_in}, {"12a", not_signed_in},
        {"-12", not_signed_in},
    };
    // The hint is for input made of digits alone and shorter than a whole ID. Empty input,
    // letters, a minus sign and too many digits get the plain refusal, as does a wrong ID of full
    // length, so the answer does not reveal which IDs exist.
    for (const auto& each : cases) {
        EXPECT_EQ(not_signed_in_for(each.typed), each.told) << each.typed;
    }
}

TEST(answer_pieces, counts_at_most_its_bound_in_a_window_and_forgets_only_what_is_asked) {
    rate_limit::clock::time_point now{};
    // Three turns in ten minutes. The lambda refers to `now`, so moving that variable moves the
    // limit's clock, and no real time passes.
    rate_limit limit(3, std::chrono::minutes(10), [&now] { return now; });
    const struct {
        const char* step;
        std::chrono::seconds after;
        long long wait; // of "a" then, before it takes one
        std::size_t left;
    } steps[] = {
        {"none yet", std::chrono::seconds(0), 0, 3},
        {"one taken", std::chrono::seconds(60), 0, 2},
        {"two taken", std::chrono::seconds(60), 0, 1},
        {"three taken: the bound", std::chrono::seconds(60), 7 * 60, 0},
        {"the first leaves the window", std::chrono::seconds(7 * 60), 0, 1},
    };
    // Turns are taken at 0, 60 and 120 seconds. At 180 the bound is reached; the first turn leaves
    // the window at 600, so the wait is 420 seconds, which is 7 * 60. At 600 exactly that turn no
    // longer counts, the other two do, and one is left.
    for (const auto& each : steps) {
        now += each.after;
        // Asking for the wait or for what is left uses up nothing; the turn is taken below, and
        // not in the step where the bound is reached.
        EXPECT_EQ(limit.wait_for("a"), each.wait) << each.step;
        EXPECT_EQ(limit.left("a"), each.left) << each.step;
        if (each.wait == 0) {
            EXPECT_EQ(limit.take("a"), 0) << each.step;
        }
    }
    limit.count("b");
    limit.count("c");
    // One turn was counted for each of the two keys. Forgetting "b" gives it all 3 back, while "c"
    // stays at 2, so the predicate decides key by key.
    limit.forget([](const std::string& key) { return key == "b"; });
    EXPECT_EQ(limit.left("b"), 3U);
    EXPECT_EQ(limit.left("c"), 2U);
}

TEST(answer_pieces, refuses_a_statement_the_database_cannot_run) {
    // The process ID in the name keeps two runs at the same time from sharing a file, in which
    // CREATE TABLE would fail.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("answer_pieces_" + std::to_string(::getpid()) + ".sqlite");
    {
        // Declared before the statement, so the statement is finalized first when the block ends;
        // SQLite does not close a connection fully while one is still open. The block ends before
        // the file is removed.
        const database_handle db(
            open_database(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        run(db.get(), file.string(), "CREATE TABLE kept (value TEXT NOT NULL UNIQUE)");
        run(db.get(), file.string(), "INSERT INTO kept VALUES ('one')");
        // The two refusals come from different stages: the repeated value breaks the UNIQUE rule
        // when the statement runs, while the unknown table already fails when it is prepared.
        EXPECT_THROW(run(db.get(), file.string(), "INSERT INTO kept VALUES ('one')"), refusal);
        EXPECT_THROW(run(db.get(), file.string(), "SELECT * FROM no_such_table"), refusal);
        statement select(db.get(), file.string(), "SELECT value FROM kept WHERE value = ?",
                         {"one"});
        // An ASSERT, because reading a column is meaningful only after a step that found a row.
        // The second step finds none, and that is reported as false, not as an error.
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.text(0), "one");
        EXPECT_FALSE(select.step());
    }
    std::filesystem::remove(file);
}

} // namespace
