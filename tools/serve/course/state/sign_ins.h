#pragma once

#include "batch/batch.h"
#include "serve/course/base/limits.h"
#include "serve/course/guards/device_cookie.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/store/access_code_book.h"
#include "serve/course/store/live_batch.h"
#include "serve/course/store/sessions.h"
#include "serve/course/store/term_record.h"
#include "serve/site/site.h"
#include "serve/web/rate_limit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Signing in: the students' access codes and the instructor's token, the
// sessions they begin and their cookies, the cookie that knows a browser
// again as a student's, and the limits on guessing, with the locks they
// hold and the instructor lifts.
class course_sign_ins {
  public:
    // `secure`: the cookies are Secure.
    course_sign_ins(const std::filesystem::path& dir, bool secure, const course_limits& limits,
                    live_batch& students, session_store& sessions, term_record& record,
                    clock_reading now);
    course_sign_ins(const course_sign_ins&) = delete;
    course_sign_ins& operator=(const course_sign_ins&) = delete;

    std::optional<session> session_of(const http_request& request);
    // The signed-in student's session and set; none for a request that is
    // no student's.
    struct signed_in_student {
        session signed_in;
        numbered_set set;
    };
    std::optional<signed_in_student> student_of(const http_request& request);
    // Ends the session of `request`'s cookie.
    void sign_out(const http_request& request);
    // The Set-Cookie value of the cookie `name`: `value` for `max_age` seconds.
    std::string cookie(std::string_view name, const std::string& value, std::int64_t max_age) const;

    // Whether `request` is the instructor's: by their session (then in
    // `signed_in`) or by the bearer token. A wrong token counts as a failed
    // sign-in; `wait` is how long its sender is then held off.
    bool instructor(const http_request& request, std::optional<session>& signed_in,
                    long long& wait);
    // Whether `token` is the instructor's: a right one always, a wrong one
    // counted against the limits on guessing it, which then hold it off.
    bool right_token(const http_request& request, const std::string& token, long long& wait);
    // Whether `token` is the instructor's, in a time that does not depend
    // on where it differs, counting nothing.
    bool is_token(const std::string& token) const;
    // Whether the form's access_code signs `student_id` in, counted against
    // the sign-in limits; `wait` when they hold the sender off.
    struct code_check {
        bool right;
        long long wait;
    };
    code_check check_code(const http_request& request, const std::string& student_id);
    // `answer`, with the cookies of a new session of `student_id` and the
    // one that knows this browser again as theirs; or of the instructor.
    http_response student_session(const std::string& student_id, const std::string& address,
                                  http_response answer);
    http_response instructor_session(const std::string& address, http_response answer);

    // The locks that hold `student_id` off now, and while one does, their
    // failed sign-ins in the limits' window, newest first.
    struct held_off {
        std::vector<sign_in_lock> locks;
        std::vector<term_record::failed_sign_in> failed;
    };
    held_off locks_of(const std::string& student_id);
    // `student_id` signs in again at once, from any address.
    void lift_lock(const std::string& student_id);

  private:
    std::string credential_digest(const std::string& student_id);
    // `answer`, with the cookie of a new session signed in from `address`.
    http_response with_session(const session& signed_in, const std::string& address,
                               http_response answer);

    clock_reading now_;
    live_batch& students_;
    session_store& sessions_;
    term_record& record_;
    access_code_book codes_;
    std::string token_digest_;
    device_cookies devices_;
    bool secure_;
    std::chrono::minutes failure_window_;
    std::int64_t session_lifetime_;
    std::int64_t device_cookie_lifetime_;
    // Failed sign-ins, keyed "ADDRESS ID" (or "device COOKIE" for a browser
    // known again), "ADDRESS", and "ID"; wrong tokens, keyed "ADDRESS", a
    // count of the instructor's own.
    rate_limit failures_per_address_and_id_;
    rate_limit token_failures_per_address_;
    rate_limit failures_per_address_;
    rate_limit failures_per_id_;
};
