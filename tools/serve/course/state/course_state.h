#pragma once

#include "batch/batch.h"
#include "grading/grades.h"
#include "serve/course/base/limits.h"
#include "serve/course/guards/asked_in_a_frame.h"
#include "serve/course/guards/device_cookie.h"
#include "serve/course/guards/shown_once.h"
#include "serve/course/pages/pages.h"
#include "serve/course/store/access_code_book.h"
#include "serve/course/store/class_summary.h"
#include "serve/course/store/live_batch.h"
#include "serve/course/store/store.h"
#include "serve/site/site.h"
#include "serve/web/lms_for_course.h"
#include "serve/web/rate_limit.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The state of the term, which the student's routes and the instructor's
// share and neither owns alone: the batch as it is now, the store, the
// summary of hand-ins, the codes and sessions, the extensions, the limits
// on guessing and handing in; and what both ask of it.
class course_state {
  public:
    course_state(const batch& folder, bool secure, const course_settings& settings,
                 const std::string& public_url, lms_for_course& lms, clock_reading now);
    course_state(const course_state&) = delete;
    course_state& operator=(const course_state&) = delete;

    // Keeps the settings in the database, for a restart and for grade.
    void keep_settings();

    std::optional<numbered_set> set_of(const std::string& student_id);
    std::string credential_digest(const std::string& student_id);
    std::optional<session> session_of(const http_request& request);
    // The signed-in student's session and set; none for a request that is
    // no student's.
    struct signed_in_student {
        session signed_in;
        numbered_set set;
    };
    std::optional<signed_in_student> student_of(const http_request& request);
    // The Set-Cookie value of the cookie `name`: `value` for `max_age` seconds.
    std::string cookie(std::string_view name, const std::string& value, std::int64_t max_age) const;
    // `answer`, with the cookie of a new session signed in from `address`.
    http_response with_session(const session& signed_in, const std::string& address,
                               http_response answer);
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

    // The course's deadlines with each student's own, per student or per
    // hand-in.
    grading_rule rule(bool per_student) const;
    // The deadlines that hold for `student_id`, and their extension if any.
    deadlines times_of(const std::string& student_id) const;
    std::optional<extension> extension_of(const std::string& student_id) const;
    // Extensions granted or taken back since the last look, also by
    // serve --extend, applied to the summary; each request that shows or
    // takes hand-ins looks first, and so does each turn of the scores.
    // `poke`: the scores are sent again where one changed.
    void take_up_extensions(bool poke = true);
    // Each student's graded row, from the summary.
    std::vector<graded> decided(const batch& folder) const;
    // Each student's points at `now`, by student ID, as the LMS's gradebook
    // takes them; none while a student has no answer and may still hand in.
    // Extensions given since the last look count.
    std::map<std::string, std::string> points(unix_seconds now);
    // A student's points may have changed.
    void poke_scores();
    // The assignment's points possible, the maximum of the gradebook column
    // an LMS makes for the course: the settings' (--points-possible), else
    // the one the class list's Points Possible row gives, else 1; and what
    // the instructor is told of them at the start, empty for a 1 none gave.
    std::string points_possible();
    std::string points_possible_told();

    std::filesystem::path dir_;
    clock_reading now_;
    lms_for_course& lms_;
    live_batch batch_;
    course_store database_;
    class_summary summary_;
    access_code_book codes_;
    std::string token_digest_;
    device_cookies devices_;
    bool secure_;
    course_settings settings_;
    mutable std::mutex extensions_mutex_;
    std::map<std::string, extension> extensions_; // as last taken up
    std::string title_;                           // the settings', or the batch folder's name
    std::string public_origin_;                   // of the address students open, when one is kept
    shown_once notices_;                          // of the instructor's actions
    asked_in_a_frame asked_in_frames_;            // the instructor's actions, to confirm
    // Failed sign-ins, keyed "ADDRESS ID" (or "device COOKIE" for a browser
    // known again), "ADDRESS", and "ID"; wrong tokens, keyed "ADDRESS", a
    // count of the instructor's own; hand-ins, keyed by student ID.
    rate_limit failures_per_address_and_id_{limits::failures_per_address_and_id,
                                            limits::failure_window};
    rate_limit token_failures_per_address_{limits::token_failures_per_address,
                                           limits::failure_window};
    rate_limit failures_per_address_{limits::failures_per_address, limits::failure_window};
    rate_limit failures_per_id_{limits::failures_per_id, limits::failure_window};
    rate_limit hand_ins_per_student_{limits::hand_ins_per_window, limits::hand_in_window};
};
