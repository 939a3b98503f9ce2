#include "serve/course.h"

#include "batch/access_codes.h"
#include "batch/kernel_random.h"
#include "batch/students_table.h"
#include "commands/judge.h"
#include "files/csv.h"
#include "files/sha256.h"
#include "serve/client_address.h"
#include "serve/instructor_token.h"
#include "serve/pages.h"
#include "serve/request_log.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

namespace fs = std::filesystem;

namespace {

constexpr const char* cookie_name = "login_gate_session";
constexpr const char* html = "text/html; charset=utf-8";

bool same_secret(const std::string& one, const std::string& other) {
    return one.size() == other.size() && CRYPTO_memcmp(one.data(), other.data(), one.size()) == 0;
}

std::int64_t unix_now() {
    return seconds_now();
}

// The batch folder's own name, for a course given no title.
std::string folder_name(const fs::path& dir) {
    const fs::path whole = fs::absolute(dir).lexically_normal();
    return (whole.has_filename() ? whole : whole.parent_path()).filename().string();
}

constexpr std::string_view students_prefix = "/instructor/students/";

http_response page(std::string body, int status = 200) {
    http_response response;
    response.status = status;
    response.body = std::move(body);
    return response.with("Content-Type", html);
}

http_response see_other(const char* to) {
    http_response response;
    response.status = 303;
    return response.with("Location", to);
}

http_response too_many(long long wait, std::string_view what) {
    const long long minutes = (wait + 59) / 60;
    return page(notice_page("Too many tries", std::string(what) + "; try again in " +
                                                  std::to_string(minutes) +
                                                  (minutes == 1 ? " minute." : " minutes.")),
                429)
        .with("Retry-After", std::to_string(wait));
}

http_response with_safety_headers(http_response response) {
    return response.with("Content-Security-Policy", content_security_policy())
        .with("X-Content-Type-Options", "nosniff")
        .with("X-Frame-Options", "DENY")
        .with("Referrer-Policy", "no-referrer")
        .with("Cache-Control", "no-store");
}

std::vector<std::string> session_cookies(const http_request& request) {
    const std::string cookies = request.header("Cookie");
    const std::string prefix = std::string(cookie_name) + "=";
    std::vector<std::string> values;
    std::size_t at = 0;
    while (at < cookies.size()) {
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        const std::string cookie = trimmed(cookies.substr(at, end - at));
        at = end + 1;
        if (cookie.compare(0, prefix.size(), prefix) == 0) {
            values.push_back(cookie.substr(prefix.size()));
        }
    }
    return values;
}

} // namespace

std::optional<std::string> access_code_book::code_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::error_code failed;
    const fs::file_time_type changed = fs::last_write_time(dir_ / access_codes_file, failed);
    if (!failed && (!read_ || changed != changed_)) {
        codes_ = kept_access_codes(dir_);
        changed_ = changed;
        read_ = true;
    }
    const auto found = codes_.find(student_id);
    return found == codes_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

fs::file_time_type live_batch::changed(const fs::path& dir) {
    std::error_code failed;
    return fs::last_write_time(dir, failed);
}

std::shared_ptr<const batch> live_batch::now() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const fs::file_time_type now_changed = changed(current_->dir);
    if (now_changed != changed_) {
        changed_ = now_changed; // tried once a change, whatever comes of it
        try {
            current_ = std::make_shared<const batch>(read_whole_batch(current_->dir));
        } catch (const std::exception& error) {
            log_line(std::string("the batch changed, and is served as it was: ") + error.what());
        }
    }
    return current_;
}

course::course(const batch& folder, bool secure, const course_settings& settings)
    : dir_(folder.dir), batch_(folder), database_(folder.dir / course_database_file),
      codes_(folder.dir), token_digest_(sha256_of_text(instructor_token_of(folder.dir))),
      secure_(secure), settings_(settings) {
    database_.keep_settings(settings_);
    if (settings_.title.empty()) {
        settings_.title = folder_name(dir_);
    }
}

grading_rule course::rule() const {
    grading_rule timed;
    timed.per_student = true;
    timed.timed = true;
    timed.times = settings_.times;
    return timed;
}

http_response course::answer(const http_request& request) {
    try {
        return with_safety_headers(route(request));
    } catch (...) {
        log_failure(std::current_exception());
        return refusal_page(500);
    }
}

bool course::may_wait(const http_request& request) {
    return request.method != "GET" || request.path == "/student/bundle" ||
           request.path.rfind("/instructor", 0) == 0;
}

http_response course::refusal_page(int status) {
    const char* title = status == 404   ? "Not found"
                        : status == 413 ? "Too large"
                        : status == 431 ? "Headers too large"
                        : status == 500 ? "Server error"
                                        : "Not understood";
    const char* line = status == 500 ? "The server could not answer this; try again, or tell "
                                       "your instructor."
                                     : "This server cannot answer that request.";
    return with_safety_headers(page(notice_page(title, line), status));
}

http_response course::route(const http_request& request) {
    using handler = http_response (course::*)(const http_request&);
    static const std::map<std::pair<std::string_view, std::string_view>, handler> routes = {
        {{"GET", "/"}, &course::start},
        {{"POST", "/sign-in"}, &course::sign_in},
        {{"GET", "/student"}, &course::student},
        {{"GET", "/student/bundle"}, &course::bundle},
        {{"POST", "/student/answers"}, &course::hand_in},
        {{"POST", "/sign-out"}, &course::sign_out},
        {{"GET", "/signed-out"}, &course::signed_out},
        {{"GET", "/instructor"}, &course::class_page},
        {{"POST", "/instructor/sign-in"}, &course::instructor_sign_in},
        {{"GET", "/instructor/grades.csv"}, &course::grades},
    };
    if (request.method == "GET" && request.path == "/health") {
        return {};
    }
    if (request.path.compare(0, students_prefix.size(), students_prefix) == 0) {
        return student_record(request);
    }
    const auto found = routes.find({request.method, request.path});
    if (found == routes.end()) {
        return refusal_page(404);
    }
    return (this->*found->second)(request);
}

std::optional<numbered_set> course::set_of(const std::string& student_id) {
    const std::shared_ptr<const batch> folder = batch_.now();
    const auto found =
        std::find_if(folder->sets.begin(), folder->sets.end(),
                     [&](const numbered_set& set) { return set.params.student_id == student_id; });
    return found == folder->sets.end() ? std::nullopt : std::optional<numbered_set>(*found);
}

std::string course::credential_digest(const std::string& student_id) {
    if (student_id.empty()) {
        return token_digest_;
    }
    const std::optional<std::string> code = codes_.code_of(student_id);
    return code ? access_code_digest(*code) : std::string();
}

std::optional<session> course::session_of(const http_request& request) {
    for (const std::string& cookie : session_cookies(request)) {
        std::optional<session> found = database_.session_of(sha256_of_text(cookie), unix_now());
        // A renewed code ends the sessions signed in with the old one.
        if (found && same_secret(found->credential_digest, credential_digest(found->student_id))) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<course::signed_in_student> course::student_of(const http_request& request) {
    std::optional<session> signed_in = session_of(request);
    std::optional<numbered_set> set = signed_in ? set_of(signed_in->student_id) : std::nullopt;
    if (!set) {
        return std::nullopt;
    }
    return signed_in_student{std::move(*signed_in), std::move(*set)};
}

http_response course::start_session(const session& signed_in, const char* to) {
    const std::string cookie = kernel_random_hex(32);
    database_.add_session(sha256_of_text(cookie), signed_in, unix_now() + session_lifetime_seconds);
    return see_other(to).with("Set-Cookie",
                              std::string(cookie_name) + "=" + cookie +
                                  "; Path=/; Max-Age=" + std::to_string(session_lifetime_seconds) +
                                  "; HttpOnly; SameSite=Strict" + (secure_ ? "; Secure" : ""));
}

http_response course::start(const http_request& request) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && !signed_in->student_id.empty()) {
        return see_other("/student");
    }
    return page(sign_in_page(""));
}

http_response course::sign_in(const http_request& request) {
    const std::string address = client_address(request);
    const std::string student_id = trimmed(request.form("student_id"));
    const std::optional<numbered_set> set = set_of(student_id);
    const std::string guesser = address + " " + student_id;
    const long long wait = std::max({failures_per_address_.wait_for(address),
                                     set ? failures_per_address_and_id_.wait_for(guesser) : 0,
                                     set ? failures_per_id_.wait_for(student_id) : 0});
    if (wait > 0) {
        return too_many(wait, "Too many failed sign-ins");
    }
    const std::optional<std::string> code = set ? codes_.code_of(student_id) : std::nullopt;
    // An unknown ID takes as long as a wrong code.
    const bool right = same_access_code(request.form("access_code"), code.value_or("")) && code;
    if (!right) {
        failures_per_address_.count(address);
        if (set) {
            failures_per_address_and_id_.count(guesser);
            failures_per_id_.count(student_id);
        }
        return page(sign_in_page("The student ID or the access code is not right."));
    }
    return start_session({student_id, credential_digest(student_id), kernel_random_hex(16)},
                         "/student");
}

http_response course::student(const http_request& request) {
    const std::optional<signed_in_student> student = student_of(request);
    if (!student) {
        return see_other("/");
    }
    return student_page_of(*student, 200);
}

http_response course::student_page_of(const signed_in_student& student, int status) {
    const std::string& student_id = student.set.params.student_id;
    return page(
        student_page({settings_.title, student_id, bundle_file_name(student.set.number, student_id),
                      student.signed_in.form_token, database_.hand_ins_of(student_id),
                      settings_.times, unix_now(), hand_ins_per_student_.left(student_id)}),
        status);
}

http_response course::bundle(const http_request& request) {
    const std::optional<signed_in_student> student = student_of(request);
    if (!student) {
        return see_other("/");
    }
    // Named by the batch alone: nothing of the request reaches the file system.
    const numbered_set& set = student->set;
    const std::string name = bundle_file_name(set.number, set.params.student_id);
    database_.note_download(set.params.student_id);
    http_response response;
    response.file = dir_ / bundles_folder / name;
    return response.with("Content-Type", "application/zip")
        .with("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

http_response course::hand_in(const http_request& request) {
    const std::optional<signed_in_student> student = student_of(request);
    if (!student) {
        // A page kept open after sign-out, or past its session's end: told
        // so, never sent back to the start as if it were handed in.
        return page(notice_page("Session ended",
                                "Your session has ended, so this was not handed in: sign in "
                                "again, then hand it in."),
                    401);
    }
    if (!same_secret(request.form("form_token"), student->signed_in.form_token)) {
        return page(
            notice_page("Form out of date", "This form is out of date: open your page again."),
            403);
    }
    if (settings_.times.closed(unix_now())) {
        return student_page_of(*student, 403); // says when hand-ins closed; nothing kept
    }
    const std::string& student_id = student->set.params.student_id;
    const long long wait = hand_ins_per_student_.wait_for(student_id);
    if (wait > 0) {
        return too_many(wait, "Too many hand-ins");
    }
    const std::string answer = request.form("answer");
    const bool correct = typed_answer(answer).accepted_by(student->set.params);
    try {
        // On the disk before the student is shown it was handed in.
        database_.add_hand_in(student_id, answer, correct);
    } catch (const std::exception& failure) {
        log_line(std::string("a hand-in was refused: ") + failure.what());
        return page(notice_page("Not handed in", "Your answer was not handed in: the server could "
                                                 "not keep it. Try again in a minute; if this "
                                                 "page comes back, tell your instructor."),
                    503);
    }
    hand_ins_per_student_.count(student_id); // a hand-in refused above costs no turn
    return see_other("/student");
}

http_response course::sign_out(const http_request& request) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && same_secret(request.form("form_token"), signed_in->form_token)) {
        for (const std::string& cookie : session_cookies(request)) {
            database_.end_session(sha256_of_text(cookie));
        }
    }
    // A page of its own first, which the browser then leaves for
    // /signed-out: the signed-in page is then in the back-forward cache,
    // whence the cookie's change there evicts it, so that Back shows it no
    // more (seen in Chromium, which keeps no-store pages there).
    return page(signed_out_page());
}

http_response course::signed_out(const http_request& request) {
    http_response response = see_other("/");
    // Only a cookie this browser sent and whose session has ended: a link
    // from elsewhere, sent without the cookie, signs nobody out.
    if (!session_cookies(request).empty() && !session_of(request)) {
        response.with("Clear-Site-Data", "\"cache\", \"cookies\"")
            .with("Set-Cookie", std::string(cookie_name) +
                                    "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                    (secure_ ? "; Secure" : ""));
    }
    return response;
}

bool course::instructor(const http_request& request, std::optional<session>& signed_in) {
    const std::string authorization = request.header("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.compare(0, bearer.size(), bearer) == 0) {
        return same_secret(sha256_of_text(trimmed(authorization.substr(bearer.size()))),
                           token_digest_);
    }
    signed_in = session_of(request);
    return signed_in && signed_in->student_id.empty();
}

http_response course::instructor_sign_in(const http_request& request) {
    const std::string address = client_address(request);
    const std::string guesser = address + " instructor";
    const long long wait = std::max(failures_per_address_.wait_for(address),
                                    failures_per_address_and_id_.wait_for(guesser));
    if (wait > 0) {
        return too_many(wait, "Too many failed sign-ins");
    }
    if (!same_secret(sha256_of_text(trimmed(request.form("token"))), token_digest_)) {
        failures_per_address_.count(address);
        failures_per_address_and_id_.count(guesser);
        return page(instructor_sign_in_page("That is not the token."));
    }
    return start_session({"", token_digest_, kernel_random_hex(16)}, "/instructor");
}

std::vector<class_row> course::class_rows(const batch& folder,
                                          const std::vector<submission>& hand_ins) {
    const std::vector<graded> decided = grade_submissions(folder, hand_ins, rule());
    grading_rule each_rule = rule();
    each_rule.per_student = false;
    const std::vector<graded> each = grade_submissions(folder, hand_ins, each_rule);
    const std::map<std::string, unix_seconds> downloads = database_.first_downloads();
    std::vector<class_row> rows;
    for (std::size_t i = 0; i < folder.sets.size(); ++i) {
        const graded& row = decided[i];
        class_row shown{row.student_id, student_name(folder, i),
                        row.result,     row.answers,
                        std::nullopt,   std::nullopt,
                        row.late,       false};
        for (const graded& sent : each) {
            if (sent.set == row.set && sent.answers > 0) {
                shown.last_hand_in = sent.at;
                shown.shared = shown.shared || sent.result == std::string(result::shared);
            }
        }
        const auto downloaded = downloads.find(row.student_id);
        if (downloaded != downloads.end()) {
            shown.first_download = downloaded->second;
        }
        rows.push_back(std::move(shown));
    }
    return rows;
}

http_response course::class_page(const http_request& request) {
    std::optional<session> signed_in;
    if (!instructor(request, signed_in)) {
        return page(instructor_sign_in_page(""));
    }
    const std::shared_ptr<const batch> folder = batch_.now();
    return page(instructor_page(settings_.title, class_rows(*folder, database_.hand_ins()),
                                request.query_field("sort"),
                                signed_in ? signed_in->form_token : ""));
}

http_response course::grades(const http_request& request) {
    std::optional<session> signed_in;
    if (!instructor(request, signed_in)) {
        return page(notice_page("Instructor only", "Sign in at /instructor, or send the token as "
                                                   "Authorization: Bearer TOKEN."),
                    401);
    }
    const std::shared_ptr<const batch> folder = batch_.now();
    const std::vector<graded> rows = grade_submissions(*folder, database_.hand_ins(), rule());
    http_response response;
    response.body = table_text(grades_table(rows, *folder, rule(), false), folder->style);
    return response.with("Content-Type", "text/csv; charset=utf-8")
        .with("Content-Disposition", "attachment; filename=\"grades.csv\"");
}

http_response course::student_record(const http_request& request) {
    std::optional<session> signed_in;
    if (!instructor(request, signed_in)) {
        return page(instructor_sign_in_page(""), 401);
    }
    std::string rest = request.path.substr(students_prefix.size());
    const std::size_t slash = rest.find('/');
    const std::string student_id = rest.substr(0, slash);
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash);
    if (!set_of(student_id) || (request.method == "GET") != action.empty() ||
        (request.method != "GET" && request.method != "POST") ||
        (action != "" && action != "/renew-code" && action != "/lift-lock")) {
        return refusal_page(404);
    }
    if (action.empty()) {
        return record_page(request, student_id, "");
    }
    // Changes only from this server's own page, signed in: never by a link
    // followed, nor by the bearer token alone.
    if (!signed_in || !same_secret(request.form("form_token"), signed_in->form_token)) {
        return page(
            notice_page("Form out of date", "This form is out of date: open your page again."),
            403);
    }
    if (action == "/lift-lock") {
        failures_per_id_.forget([&](const std::string& key) { return key == student_id; });
        failures_per_address_and_id_.forget([&](const std::string& key) {
            return key.size() > student_id.size() &&
                   key.compare(key.size() - student_id.size() - 1, std::string::npos,
                               " " + student_id) == 0;
        });
        return record_page(request, student_id,
                           "The sign-in lock is lifted: " + student_id +
                               " can sign in again at once.");
    }
    const std::lock_guard<std::mutex> lock(renew_mutex_);
    const renewed_code renewed = renew_listed_code(*batch_.now(), student_id);
    return record_page(request, student_id,
                       "New access code for " + student_id + ": " + renewed.code +
                           " (shown only here; also in " + renewed.listed_in.string() +
                           "). The old code no longer signs in.");
}

http_response course::record_page(const http_request& request, const std::string& student_id,
                                  const std::string& notice) {
    std::optional<session> signed_in;
    instructor(request, signed_in);
    const std::shared_ptr<const batch> folder = batch_.now();
    const std::vector<submission> hand_ins = database_.hand_ins();
    const std::vector<class_row> rows = class_rows(*folder, hand_ins);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const class_row& each) {
        return each.student_id == student_id;
    });
    grading_rule each_rule = rule();
    each_rule.per_student = false;
    std::vector<graded> theirs;
    for (graded& each : grade_submissions(*folder, hand_ins, each_rule)) {
        if (each.student_id == student_id && each.answers > 0) {
            theirs.push_back(std::move(each));
        }
    }
    return page(student_record_page({settings_.title, *row, std::move(theirs),
                                     signed_in ? signed_in->form_token : "", notice}));
}
