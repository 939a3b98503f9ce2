#include "serve/course/state/course_state.h"

#include "batch/access_codes.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "grading/lms_grades.h"
#include "serve/course/guards/device_cookie.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/site/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"
#include "serve/web/same_site.h"
#include "serve/web/site_path.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace {

// The batch folder's own name, for a course given no title.
std::string folder_name(const fs::path& dir) {
    const fs::path whole = fs::absolute(dir).lexically_normal();
    return (whole.has_filename() ? whole : whole.parent_path()).filename().string();
}

// The points possible the batch's class list gives, more than 0: a
// gradebook column's maximum is never 0.
std::set<std::string> points_listed(const batch& folder) {
    std::set<std::string> listed;
    if (folder.roster_copy) {
        listed = listed_points_possible(*folder.roster_copy);
        listed.erase("0");
    }
    return listed;
}

} // namespace

course_state::course_state(const batch& folder, bool secure, const course_settings& settings,
                           const std::string& public_url, lms_for_course& lms, clock_reading now)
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

void course_state::poke_scores() {
    lms_.points_changed();
}

http_response course_state::instructor_session(const std::string& address, http_response answer) {
    return with_session({"", token_digest_, new_form_token()}, address, std::move(answer));
}

std::map<std::string, std::string> course_state::points(unix_seconds now) {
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

std::string course_state::points_possible() {
    const std::set<std::string> listed = points_listed(*batch_.current());
    return !settings_.points_possible.empty() ? scaled_points("1", settings_.points_possible)
           : listed.size() == 1               ? *listed.begin()
                                              : "1";
}

std::string course_state::points_possible_told() {
    if (!settings_.points_possible.empty()) {
        return points_possible();
    }
    const std::set<std::string> listed = points_listed(*batch_.current());
    if (listed.size() <= 1) {
        return listed.empty() ? "" : *listed.begin() + ", from the roster's Points Possible row";
    }
    std::string several;
    for (const std::string& each : listed) {
        several += (several.empty() ? "" : ", ") + each;
    }
    return "1, as the roster's Points Possible row gives several (" + several +
           "): give --points-possible";
}

void course_state::keep_settings() {
    database_.keep_settings(settings_);
}

grading_rule course_state::rule(bool per_student) const {
    grading_rule timed;
    timed.per_student = per_student;
    timed.timed = true;
    timed.times = settings_.times;
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    timed.extend(extensions_);
    return timed;
}

std::optional<extension> course_state::extension_of(const std::string& student_id) const {
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    const auto found = extensions_.find(student_id);
    return found == extensions_.end() ? std::nullopt : std::optional<extension>(found->second);
}

deadlines course_state::times_of(const std::string& student_id) const {
    const std::optional<extension> own = extension_of(student_id);
    return own ? extended(settings_.times, *own) : settings_.times;
}

void course_state::take_up_extensions(bool poke) {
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
        summary_.regrade(*folder, each_hand_in, student_id,
                         [&] { return database_.submissions_of(student_id); });
    }
    if (poke) {
        poke_scores(); // an extension changes points
    }
}

std::optional<numbered_set> course_state::set_of(const std::string& student_id) {
    const std::shared_ptr<const batch> folder = batch_.current();
    const auto found =
        std::find_if(folder->sets.begin(), folder->sets.end(),
                     [&](const numbered_set& set) { return set.params.student_id == student_id; });
    return found == folder->sets.end() ? std::nullopt : std::optional<numbered_set>(*found);
}

std::string course_state::credential_digest(const std::string& student_id) {
    if (student_id.empty()) {
        return token_digest_;
    }
    const std::optional<std::string> code = codes_.code_of(student_id);
    return code ? access_code_digest(*code) : std::string();
}

std::optional<session> course_state::session_of(const http_request& request) {
    const std::optional<std::string> cookie = session_cookie_of(request);
    std::optional<session> found =
        cookie ? database_.session_of(sha256_of_text(*cookie), now_()) : std::nullopt;
    // A renewed code ends the sessions signed in with the old one.
    if (found && same_secret(found->credential_digest, credential_digest(found->student_id))) {
        return found;
    }
    return std::nullopt;
}

std::optional<course_state::signed_in_student>
course_state::student_of(const http_request& request) {
    std::optional<session> signed_in = session_of(request);
    std::optional<numbered_set> set = signed_in ? set_of(signed_in->student_id) : std::nullopt;
    if (!set) {
        return std::nullopt;
    }
    return signed_in_student{std::move(*signed_in), std::move(*set)};
}

http_response course_state::with_session(const session& signed_in, const std::string& address,
                                         http_response answer) {
    const std::string value = kernel_random_hex(32);
    database_.add_session(sha256_of_text(value), signed_in,
                          now_() + limits::session_lifetime_seconds, address);
    return answer.with("Set-Cookie",
                       cookie(session_cookie_name, value, limits::session_lifetime_seconds));
}

std::string course_state::cookie(std::string_view name, const std::string& value,
                                 std::int64_t max_age) const {
    return site_cookie_name(name) + "=" + value + "; Path=" + site_base() +
           "; Max-Age=" + std::to_string(max_age) + "; HttpOnly; SameSite=Strict" +
           (secure_ ? "; Secure" : "");
}

bool course_state::instructor(const http_request& request, std::optional<session>& signed_in,
                              long long& wait) {
    wait = 0;
    const std::string authorization = request.header("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.compare(0, bearer.size(), bearer) == 0) {
        return right_token(request, trimmed(authorization.substr(bearer.size())), wait);
    }
    signed_in = session_of(request);
    return signed_in && signed_in->student_id.empty();
}

// The form and the bearer token alike: one limit on guessing the token,
// and none on the token itself. It is 256 bits from the kernel's random
// source, which no number of guesses finds: a right token is taken from any
// address, whatever others there sent, so that nobody behind the
// instructor's NAT locks them out. A wrong one is held off by the
// instructor's own count at its address (no student's sign-in counts there)
// and by the address's lock, as a wrong code is.
bool course_state::is_token(const std::string& token) const {
    return same_secret(sha256_of_text(token), token_digest_);
}

bool course_state::right_token(const http_request& request, const std::string& token,
                               long long& wait) {
    wait = 0;
    if (is_token(token)) {
        return true;
    }
    const std::string& address = request.client;
    wait = std::max(failures_per_address_.wait_for(address),
                    token_failures_per_address_.wait_for(address));
    if (wait == 0) {
        failures_per_address_.count(address);
        token_failures_per_address_.count(address);
    }
    return false;
}

std::vector<graded> course_state::decided(const batch& folder) const {
    return summary_.decided(folder);
}

course_state::code_check course_state::check_code(const http_request& request,
                                                  const std::string& student_id) {
    const std::string& address = request.client;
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
        return {false, wait};
    }
    const std::optional<std::string> code = set ? codes_.code_of(student_id) : std::nullopt;
    // An unknown ID takes as long as a wrong code.
    const bool right = same_access_code(request.form("access_code"), code.value_or("")) && code;
    if (!right) {
        try {
            database_.note_failed_sign_in(student_id, address, set.has_value());
        } catch (const std::exception& failure) {
            // Not recorded, and still refused.
            log_line(std::string("a failed sign-in was not recorded: ") + failure.what());
        }
        failures_per_address_and_id_.count(guesser);
        if (!known_browser) {
            failures_per_address_.count(address);
            failures_per_id_.count(student_id);
        }
    }
    return {right, 0};
}

http_response course_state::student_session(const std::string& student_id,
                                            const std::string& address, http_response answer) {
    return with_session({student_id, credential_digest(student_id), new_form_token()}, address,
                        std::move(answer))
        .with("Set-Cookie", cookie(device_cookie_name, devices_.issued_to(student_id),
                                   limits::device_cookie_lifetime_seconds));
}
