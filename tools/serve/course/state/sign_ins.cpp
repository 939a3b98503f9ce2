#include "serve/course/state/sign_ins.h"

#include "batch/access_codes.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/site/log.h"
#include "serve/web/responses.h"
#include "serve/web/site_path.h"

#include <algorithm>
#include <functional>
#include <set>

namespace {

// Whether a key of failures_per_address_and_id_ ("ADDRESS ID") is of
// `student_id`, from any address.
std::function<bool(const std::string&)> keyed_with(const std::string& student_id) {
    return [any_address = " " + student_id](const std::string& key) {
        return key.size() > any_address.size() &&
               key.compare(key.size() - any_address.size(), std::string::npos, any_address) == 0 &&
               key.find(' ') == key.size() - any_address.size() &&
               key.compare(0, key.find(' '), "device") != 0;
    };
}

} // namespace

course_sign_ins::course_sign_ins(const std::filesystem::path& dir, bool secure,
                                 const course_limits& limits, live_batch& students,
                                 session_store& sessions, term_record& record, clock_reading now)
    : now_(std::move(now)), students_(students), sessions_(sessions), record_(record), codes_(dir),
      token_digest_(sha256_of_text(instructor_token_of(dir))),
      devices_(sha256_of_text("device cookies of " + instructor_token_of(dir))), secure_(secure),
      failure_window_(limits.failure_window), session_lifetime_(limits.session_lifetime_seconds),
      device_cookie_lifetime_(limits.device_cookie_lifetime_seconds),
      failures_per_address_and_id_(limits.failures_per_address_and_id, limits.failure_window),
      token_failures_per_address_(limits.token_failures_per_address, limits.failure_window),
      failures_per_address_(limits.failures_per_address, limits.failure_window),
      failures_per_id_(limits.failures_per_id, limits.failure_window) {}

http_response course_sign_ins::instructor_session(const std::string& address,
                                                  http_response answer) {
    return with_session({"", token_digest_, new_form_token()}, address, std::move(answer));
}

std::string course_sign_ins::credential_digest(const std::string& student_id) {
    if (student_id.empty()) {
        return token_digest_;
    }
    const std::optional<std::string> code = codes_.code_of(student_id);
    return code ? access_code_digest(*code) : std::string();
}

std::optional<session> course_sign_ins::session_of(const http_request& request) {
    const std::optional<std::string> cookie = session_cookie_of(request);
    std::optional<session> found =
        cookie ? sessions_.of(sha256_of_text(*cookie), now_()) : std::nullopt;
    // A renewed code ends the sessions signed in with the old one.
    if (found && same_secret(found->credential_digest, credential_digest(found->student_id))) {
        return found;
    }
    return std::nullopt;
}

std::optional<course_sign_ins::signed_in_student>
course_sign_ins::student_of(const http_request& request) {
    std::optional<session> signed_in = session_of(request);
    std::optional<numbered_set> set =
        signed_in ? students_.set_of(signed_in->student_id) : std::nullopt;
    if (!set) {
        return std::nullopt;
    }
    return signed_in_student{std::move(*signed_in), std::move(*set)};
}

void course_sign_ins::sign_out(const http_request& request) {
    const std::optional<std::string> cookie = session_cookie_of(request);
    if (cookie) {
        sessions_.end(sha256_of_text(*cookie));
    }
}

http_response course_sign_ins::with_session(const session& signed_in, const std::string& address,
                                            http_response answer) {
    const std::string value = kernel_random_hex(32);
    sessions_.add(sha256_of_text(value), signed_in, now_() + session_lifetime_);
    if (!signed_in.student_id.empty()) {
        record_.note_sign_in(signed_in.student_id, address);
    }
    return answer.with("Set-Cookie", cookie(session_cookie_name, value, session_lifetime_));
}

std::string course_sign_ins::cookie(std::string_view name, const std::string& value,
                                    std::int64_t max_age) const {
    return site_cookie_name(name) + "=" + value + "; Path=" + site_base() +
           "; Max-Age=" + std::to_string(max_age) + "; HttpOnly; SameSite=Strict" +
           (secure_ ? "; Secure" : "");
}

bool course_sign_ins::instructor(const http_request& request, std::optional<session>& signed_in,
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
bool course_sign_ins::is_token(const std::string& token) const {
    return same_secret(sha256_of_text(token), token_digest_);
}

bool course_sign_ins::right_token(const http_request& request, const std::string& token,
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

course_sign_ins::code_check course_sign_ins::check_code(const http_request& request,
                                                        const std::string& student_id) {
    const std::string& address = request.client;
    const std::optional<numbered_set> set = students_.set_of(student_id);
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
            record_.note_failed_sign_in(student_id, address, set.has_value());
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

http_response course_sign_ins::student_session(const std::string& student_id,
                                               const std::string& address, http_response answer) {
    return with_session({student_id, credential_digest(student_id), new_form_token()}, address,
                        std::move(answer))
        .with("Set-Cookie",
              cookie(device_cookie_name, devices_.issued_to(student_id), device_cookie_lifetime_));
}

course_sign_ins::held_off course_sign_ins::locks_of(const std::string& student_id) {
    held_off found;
    if (const long long held = failures_per_id_.wait_for(student_id); held > 0) {
        found.locks.push_back({"", false, held});
    }
    const std::string any_address = " " + student_id;
    for (const auto& [key, held] : failures_per_address_and_id_.held(keyed_with(student_id))) {
        found.locks.push_back({key.substr(0, key.size() - any_address.size()), false, held});
    }
    std::set<std::string> tried_from;
    for (term_record::failed_sign_in& each : record_.failed_sign_ins_of(
             student_id, now_() - std::chrono::seconds(failure_window_).count())) {
        tried_from.insert(each.address);
        found.failed.push_back(std::move(each));
    }
    for (const auto& [address, held] : failures_per_address_.held(
             [&](const std::string& key) { return tried_from.count(key) != 0; })) {
        found.locks.push_back({address, true, held});
    }
    if (found.locks.empty()) {
        found.failed.clear(); // shown while a lock holds
    }
    return found;
}

void course_sign_ins::lift_lock(const std::string& student_id) {
    failures_per_id_.forget([&id = student_id](const std::string& key) { return key == id; });
    failures_per_address_and_id_.forget(keyed_with(student_id));
}
