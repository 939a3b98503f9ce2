#include "serve/course.h"

#include "batch/access_codes.h"
#include "batch/kernel_random.h"
#include "commands/judge.h"
#include "files/csv.h"
#include "files/sha256.h"
#include "serve/answers.h"
#include "serve/device_cookie.h"
#include "serve/instructor_token.h"
#include "serve/page_frame.h"
#include "serve/pages.h"
#include "serve/request_log.h"
#include "serve/same_site.h"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// The batch folder's own name, for a course given no title.
std::string folder_name(const fs::path& dir) {
    const fs::path whole = fs::absolute(dir).lexically_normal();
    return (whole.has_filename() ? whole : whole.parent_path()).filename().string();
}

http_response with_safety_headers(http_response response, bool secure) {
    response.with("Content-Security-Policy", content_security_policy())
        .with("X-Content-Type-Options", "nosniff")
        .with("X-Frame-Options", "DENY")
        .with("Referrer-Policy", "no-referrer")
        .with("Cache-Control", "no-store");
    if (secure) {
        // A student who once came over HTTPS is never sent over HTTP again,
        // where a network on the way could read their code.
        response.with("Strict-Transport-Security", "max-age=31536000");
    }
    return response;
}

} // namespace

course::course(const batch& folder, bool secure, const course_settings& settings,
               const std::string& public_url)
    : dir_(folder.dir), batch_(folder), database_(folder.dir / course_database_file),
      codes_(folder.dir), token_digest_(sha256_of_text(instructor_token_of(folder.dir))),
      devices_(sha256_of_text("device cookies of " + instructor_token_of(folder.dir))),
      secure_(secure), settings_(settings),
      title_(settings.title.empty() ? folder_name(folder.dir) : settings.title),
      public_origin_(origin_of(public_url)) {}

void course::keep_settings() {
    database_.keep_settings(settings_);
}

grading_rule course::rule(bool per_student) const {
    grading_rule timed;
    timed.per_student = per_student;
    timed.timed = true;
    timed.times = settings_.times;
    return timed;
}

http_response course::answer(const http_request& request) {
    try {
        if (!request.reads() && sent_from_another_site(request, public_origin_)) {
            return with_safety_headers(
                page(notice_page("Sent from another site",
                                 "This form came from a page of another site, so nothing was "
                                 "done: open this server's own page and send it from there."),
                     403),
                secure_);
        }
        return with_safety_headers(route(request), secure_);
    } catch (...) {
        log_failure(std::current_exception());
        return refusal_page(500);
    }
}

bool course::may_wait(const http_request& request) {
    // The student's page reads their hand-ins from the disk.
    return !request.reads() || request.path == "/student" || request.path == "/student/bundle" ||
           request.path.rfind("/instructor", 0) == 0;
}

http_response course::refusal_page(int status) const {
    const char* title = status == 404   ? "Not found"
                        : status == 413 ? "Too large"
                        : status == 431 ? "Headers too large"
                        : status == 500 ? "Server error"
                                        : "Not understood";
    const char* line = status == 500 ? "The server could not answer this; try again, or tell "
                                       "your instructor."
                                     : "This server cannot answer that request.";
    return with_safety_headers(page(notice_page(title, line), status), secure_);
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
    if (request.reads() && request.path == "/health") {
        return {};
    }
    if (request.path.compare(0, std::strlen(students_prefix), students_prefix) == 0) {
        return student_record(request);
    }
    const auto found = routes.find({request.reads() ? "GET" : request.method, request.path});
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
    const std::optional<std::string> cookie = session_cookie_of(request);
    std::optional<session> found =
        cookie ? database_.session_of(sha256_of_text(*cookie), seconds_now()) : std::nullopt;
    // A renewed code ends the sessions signed in with the old one.
    if (found && same_secret(found->credential_digest, credential_digest(found->student_id))) {
        return found;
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
    const std::string value = kernel_random_hex(32);
    database_.add_session(sha256_of_text(value), signed_in,
                          seconds_now() + session_lifetime_seconds);
    return see_other(to).with("Set-Cookie",
                              cookie(session_cookie_name, value, session_lifetime_seconds));
}

std::string course::cookie(std::string_view name, const std::string& value,
                           std::int64_t max_age) const {
    return std::string(name) + "=" + value + "; Path=/; Max-Age=" + std::to_string(max_age) +
           "; HttpOnly; SameSite=Strict" + (secure_ ? "; Secure" : "");
}

http_response course::start(const http_request& request) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && !signed_in->student_id.empty()) {
        return see_other("/student");
    }
    return page(sign_in_page(""));
}

http_response course::sign_in(const http_request& request) {
    const std::string& address = request.client;
    const std::string student_id = trimmed(request.form("student_id"));
    const std::optional<numbered_set> set = set_of(student_id);
    // A browser that signed in as this student before is held off by its
    // own failures alone, not by those of the address it shares or of
    // guessers elsewhere.
    const std::optional<std::string> device = cookie_of(request, device_cookie_name);
    const bool known_browser = device && devices_.vouches_for(*device, student_id);
    const std::string guesser = known_browser ? "device " + *device : address + " " + student_id;
    // An ID in the batch or not, the same answers: they tell nobody who is
    // enrolled.
    const long long wait = known_browser ? failures_per_address_and_id_.wait_for(guesser)
                                         : std::max({failures_per_address_.wait_for(address),
                                                     failures_per_address_and_id_.wait_for(guesser),
                                                     failures_per_id_.wait_for(student_id)});
    if (wait > 0) {
        return too_many(wait, "Too many failed sign-ins");
    }
    const std::optional<std::string> code = set ? codes_.code_of(student_id) : std::nullopt;
    // An unknown ID takes as long as a wrong code.
    const bool right = same_access_code(request.form("access_code"), code.value_or("")) && code;
    if (!right) {
        failures_per_address_and_id_.count(guesser);
        if (!known_browser) {
            failures_per_address_.count(address);
            failures_per_id_.count(student_id);
        }
        return page(sign_in_page("The student ID or the access code is not right."));
    }
    return start_session({student_id, credential_digest(student_id), kernel_random_hex(16)},
                         "/student")
        .with("Set-Cookie", cookie(device_cookie_name, devices_.issued_to(student_id),
                                   device_cookie_lifetime_seconds));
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
        student_page({title_, student_id, bundle_file_name(student.set.number, student_id),
                      student.signed_in.form_token, database_.hand_ins_of(student_id),
                      settings_.times, seconds_now(), hand_ins_per_student_.left(student_id)}),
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
    if (request.method == "GET") { // a HEAD downloads nothing
        database_.note_download(set.params.student_id);
    }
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
        return form_out_of_date();
    }
    if (settings_.times.closed(seconds_now())) {
        return student_page_of(*student, 403); // says when hand-ins closed; nothing kept
    }
    const std::string& student_id = student->set.params.student_id;
    // Taken before the commit: hand-ins sent together cannot all pass.
    const long long wait = hand_ins_per_student_.take(student_id);
    if (wait > 0) {
        return too_many(wait, "Too many hand-ins");
    }
    const std::string answer = request.form("answer");
    const bool correct = typed_answer(answer).accepted_by(student->set.params);
    try {
        // On the disk before the student is shown it was handed in.
        database_.add_hand_in(student_id, answer, correct);
    } catch (const std::exception& failure) {
        hand_ins_per_student_.give_back(student_id); // a hand-in not kept costs no turn
        log_line(std::string("a hand-in was refused: ") + failure.what());
        return page(notice_page("Not handed in", "Your answer was not handed in: the server could "
                                                 "not keep it. Try again in a minute; if this "
                                                 "page comes back, tell your instructor."),
                    503);
    }
    return see_other("/student");
}

http_response course::sign_out(const http_request& request) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && same_secret(request.form("form_token"), signed_in->form_token)) {
        database_.end_session(sha256_of_text(*session_cookie_of(request)));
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
    if (session_cookie_of(request) && !session_of(request)) {
        response.with("Clear-Site-Data", "\"cache\", \"cookies\"")
            .with("Set-Cookie", cookie(session_cookie_name, "", 0));
    }
    return response;
}
