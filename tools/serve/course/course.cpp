#include "serve/course/course.h"

#include "batch/access_codes.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "serve/course/instructor_token.h"
#include "serve/course/pages.h"
#include "serve/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"
#include "serve/web/same_site.h"
#include "serve/web/site_path.h"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// The batch folder's own name, for a course given no title.
std::string folder_name(const fs::path& dir) {
    const fs::path whole = fs::absolute(dir).lexically_normal();
    return (whole.has_filename() ? whole : whole.parent_path()).filename().string();
}

} // namespace

course::course(const batch& folder, bool secure, const course_settings& settings,
               const std::string& public_url, lms_access& lms, clock_reading now)
    : dir_(folder.dir), now_(std::move(now)), lms_(lms), batch_(folder),
      database_(folder.dir / course_database_file, now_),
      summary_(folder, database_.hand_ins(),
               [&] {
                   grading_rule each;
                   each.times = settings.times;
                   each.extend(database_.extensions());
                   return each;
               }()),
      codes_(folder.dir), token_digest_(sha256_of_text(instructor_token_of(folder.dir))),
      devices_(sha256_of_text("device cookies of " + instructor_token_of(folder.dir))),
      secure_(secure), settings_(settings), extensions_(database_.extensions()),
      title_(settings.title.empty() ? folder_name(folder.dir) : settings.title),
      public_origin_(origin_of(public_url)) {
    name_the_course(title_);
    place_the_site(public_url);
}

void course::poke_scores() {
    lms_.points_changed();
}

http_response course::instructor_session(const std::string& address, http_response answer) {
    return with_session({"", token_digest_, new_form_token()}, address, std::move(answer));
}

std::map<std::string, std::string> course::points(unix_seconds now) {
    // Also an extension serve --extend gave, before any student's points
    // are decided: no 0 for a student whose own closing time has not come.
    take_up_extensions(false);
    const std::shared_ptr<const batch> folder = batch_.current();
    const grading_rule per_student = rule(true);
    std::map<std::string, std::string> points;
    for (const graded& row : decided(*folder)) {
        if (row.set != nullptr &&
            (row.answers > 0 || per_student.times_of(row.student_id).closed(now))) {
            points[row.student_id] = points_of(row, per_student);
        }
    }
    return points;
}

void course::keep_settings() {
    database_.keep_settings(settings_);
}

grading_rule course::rule(bool per_student) const {
    grading_rule timed;
    timed.per_student = per_student;
    timed.timed = true;
    timed.times = settings_.times;
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    timed.extend(extensions_);
    return timed;
}

std::optional<extension> course::extension_of(const std::string& student_id) const {
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    const auto found = extensions_.find(student_id);
    return found == extensions_.end() ? std::nullopt : std::optional<extension>(found->second);
}

deadlines course::times_of(const std::string& student_id) const {
    const std::optional<extension> own = extension_of(student_id);
    return own ? extended(settings_.times, *own) : settings_.times;
}

void course::take_up_extensions(bool poke) {
    const std::map<std::string, extension> now = database_.extensions();
    std::vector<std::string> changed;
    {
        const std::lock_guard<std::mutex> lock(extensions_mutex_);
        if (now == extensions_) {
            return;
        }
        for (const auto& [student_id, granted] : now) {
            const auto before = extensions_.find(student_id);
            if (before == extensions_.end() || !(before->second == granted)) {
                changed.push_back(student_id);
            }
        }
        for (const auto& [student_id, granted] : extensions_) {
            if (now.count(student_id) == 0) {
                changed.push_back(student_id);
            }
        }
        extensions_ = now;
    }
    const grading_rule each_hand_in = rule(false);
    const std::shared_ptr<const batch> folder = batch_.current();
    for (const std::string& student_id : changed) {
        summary_.regrade(*folder, each_hand_in, student_id, database_.submissions_of(student_id));
    }
    if (poke) {
        poke_scores(); // an extension changes points
    }
}

http_response course::from_another_site() const {
    return page(notice_page("Sent from another site",
                            "This form came from a page of another site, so nothing was "
                            "done: open this server's own page and send it from there."),
                403);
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
    return page(notice_page(title, line), status);
}

enum class match { whole_path, path_start };
enum class answered { at_once, may_wait };

struct course::route {
    std::string_view method; // a HEAD is answered as a GET
    std::string_view path;
    match by;
    // Whatever reads or writes the disk may wait: it is answered on a thread
    // of the pool, the others on the thread that serves every connection.
    answered when;
    http_response (course::*handler)(const http_request&);
};

// Every route of the course, once.
const course::route course::routes[] = {
    {"GET", "/health", match::whole_path, answered::at_once, &course::health},
    {"GET", "/style.css", match::whole_path, answered::at_once, &course::style},
    {"GET", "/", match::whole_path, answered::at_once, &course::start},
    {"POST", "/sign-in", match::whole_path, answered::may_wait, &course::sign_in},
    {"GET", "/student", match::whole_path, answered::may_wait, &course::student},
    {"GET", "/student/bundle", match::whole_path, answered::may_wait, &course::bundle},
    {"POST", "/student/answers", match::whole_path, answered::may_wait, &course::hand_in},
    {"POST", "/sign-out", match::whole_path, answered::may_wait, &course::sign_out},
    {"GET", "/signed-out", match::whole_path, answered::at_once, &course::signed_out},
    {"GET", "/instructor", match::whole_path, answered::may_wait, &course::class_page},
    {"POST", "/instructor/sign-in", match::whole_path, answered::may_wait,
     &course::instructor_sign_in},
    {"GET", "/instructor/grades.csv", match::whole_path, answered::may_wait, &course::grades},
    {"GET", "/instructor/record.csv", match::whole_path, answered::may_wait, &course::record_table},
    {"GET", "/instructor/lms-class", match::whole_path, answered::may_wait, &course::lms_class},
    {"POST", "/instructor/lms-courses/disconnect", match::whole_path, answered::may_wait,
     &course::disconnect_lms_course},
    {"GET", lists_prefix, match::path_start, answered::may_wait, &course::student_list_of},
    {"GET", students_prefix, match::path_start, answered::may_wait, &course::student_record},
    {"POST", students_prefix, match::path_start, answered::may_wait, &course::student_record},
};

const course::route* course::route_of(const http_request& request) {
    const std::string_view method = request.reads() ? "GET" : std::string_view(request.method);
    for (const route& each : routes) {
        if (each.method == method &&
            (each.by == match::whole_path
                 ? request.path == each.path
                 : request.path.compare(0, each.path.size(), each.path) == 0)) {
            return &each;
        }
    }
    return nullptr;
}

http_response course::answer(const http_request& request) {
    const route* found = route_of(request);
    return found == nullptr ? refusal_page(404) : (this->*found->handler)(request);
}

bool course::may_wait(const http_request& request) {
    const route* found = route_of(request);
    return found != nullptr && found->when == answered::may_wait;
}

std::size_t course::body_limit(const std::string&) {
    return limits::form_body;
}

http_response course::health(const http_request&) {
    return {};
}

http_response course::style(const http_request&) {
    http_response response;
    response.body = std::string(style_sheet_text());
    // Its path names its version: a year in the cache, never stale.
    return response.with("Content-Type", "text/css; charset=utf-8")
        .with("Cache-Control", "public, max-age=31536000, immutable");
}

std::optional<numbered_set> course::set_of(const std::string& student_id) {
    const std::shared_ptr<const batch> folder = batch_.current();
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
        cookie ? database_.session_of(sha256_of_text(*cookie), now_()) : std::nullopt;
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

http_response course::with_session(const session& signed_in, const std::string& address,
                                   http_response answer) {
    const std::string value = kernel_random_hex(32);
    database_.add_session(sha256_of_text(value), signed_in,
                          now_() + limits::session_lifetime_seconds, address);
    return answer.with("Set-Cookie",
                       cookie(session_cookie_name, value, limits::session_lifetime_seconds));
}

std::string course::cookie(std::string_view name, const std::string& value,
                           std::int64_t max_age) const {
    return site_cookie_name(name) + "=" + value + "; Path=" + site_base() +
           "; Max-Age=" + std::to_string(max_age) + "; HttpOnly; SameSite=Strict" +
           (secure_ ? "; Secure" : "");
}
