#pragma once

#include "batch/batch.h"
#include "serve/course/access_code_book.h"
#include "serve/course/class_summary.h"
#include "serve/course/device_cookie.h"
#include "serve/course/instructor_pages.h"
#include "serve/course/limits.h"
#include "serve/course/live_batch.h"
#include "serve/course/lms.h"
#include "serve/course/pages.h"
#include "serve/course/shown_once.h"
#include "serve/course/store.h"
#include "serve/site.h"
#include "serve/web/rate_limit.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Where the instructor's page of each student is: this, then the ID.
inline constexpr const char* students_prefix = "/instructor/students/";
// And of the lists of students to write to: this, then the list's name.
inline constexpr const char* lists_prefix = "/instructor/lists/";

// The course: its routes, each a function from a whole request to its
// answer, with the sessions, the limits and the hand-in store behind them.
// Knows no socket.
class course {
  public:
    course(const course&) = delete;
    course& operator=(const course&) = delete;
    ~course() = default;

    // `public_url`: the address students open, if the server was given one;
    // `lms`: what the course shows and does of the LMSs that launch it.
    // Every time the course reads comes from `now`.
    course(const batch& folder, bool secure, const course_settings& settings,
           const std::string& public_url, lms_access& lms, clock_reading now = &seconds_now);
    // Keeps the settings in the database, for a restart and for grade: once
    // the server listens, so that a server that cannot start changes nothing.
    void keep_settings();

    // The answer to a request for one of the course's routes, or 404.
    http_response answer(const http_request& request);
    // The page of a form sent from another site, which did nothing.
    http_response from_another_site() const;
    // Whether answering `request` may wait for the disk: it writes to the
    // database, or reads from it (a student's hand-ins, the instructor's
    // pages); the route table says which.
    static bool may_wait(const http_request& request);
    // The most bytes a request's body to `path` may hold.
    static std::size_t body_limit(const std::string& path);
    // The page for a request refused before it reached a route.
    http_response refusal_page(int status) const;
    const std::string& title() const {
        return title_;
    }
    // Whether a hand-in found the database moved away from its path.
    bool database_moved() const {
        return database_.found_moved();
    }

    // What the LTI room asks of the course, through the file that wires
    // them. The batch as it is now:
    std::shared_ptr<const batch> students() {
        return batch_.current();
    }
    // Whether the form's access_code signs `student_id` in, or `token` is
    // the instructor's, counted against the sign-in limits; `wait` when they
    // hold the sender off.
    struct code_check {
        bool right;
        long long wait;
    };
    code_check check_code(const http_request& request, const std::string& student_id);
    bool right_token(const http_request& request, const std::string& token, long long& wait);
    // `answer`, with the cookies of a new session of `student_id` and the
    // one that knows this browser again as theirs; or of the instructor.
    http_response student_session(const std::string& student_id, const std::string& address,
                                  http_response answer);
    http_response instructor_session(const std::string& address, http_response answer);
    // Each student's points at `now`, by student ID, as the LMS's gradebook
    // takes them; none while a student has no answer and may still hand in.
    // Extensions given since the last look count.
    std::map<std::string, std::string> points(unix_seconds now);

  private:
    struct route;
    static const route routes[];
    // The route of `request`, if it has one.
    static const route* route_of(const http_request& request);
    http_response route_request(const http_request& request);
    http_response health(const http_request& request);
    http_response style(const http_request& request);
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

    http_response start(const http_request& request);
    http_response sign_in(const http_request& request);

    void poke_scores();
    http_response student(const http_request& request);
    // The hand-in that decides the student's grade, by the grading rule.
    std::optional<standing> standing_of(const std::string& student_id);
    // `refused`: a first line saying what was not done, if anything.
    http_response student_page_of(const signed_in_student& student, int status,
                                  const std::string& refused = "");
    http_response bundle(const http_request& request);
    http_response hand_in(const http_request& request);
    http_response sign_out(const http_request& request);
    http_response signed_out(const http_request& request);
    http_response instructor_sign_in(const http_request& request);
    http_response class_page(const http_request& request);
    http_response grades(const http_request& request);
    http_response student_list_of(const http_request& request);
    http_response record_table(const http_request& request);
    http_response lms_class(const http_request& request);
    // POST /instructor/lms-courses/disconnect: an LMS course served no more.
    http_response disconnect_lms_course(const http_request& request);
    // The instructor's, or their refusal: the bearer token serves too.
    std::optional<http_response> refused_to_instructor(const http_request& request,
                                                       std::optional<session>& signed_in);
    // /instructor/students/ID and its two actions.
    http_response student_record(const http_request& request);
    http_response record_page(const http_request& request, const std::string& student_id,
                              const std::string& notice);
    // Each student's row of the class, and their graded row, from the summary.
    std::vector<class_row> class_rows(const batch& folder);
    std::vector<graded> decided(const batch& folder) const;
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
    // POST /instructor/students/ID/extend: the notice of what it did, or of
    // why it did nothing (then with `refused` set).
    std::string extend(const http_request& request, const std::string& student_id, bool& refused);

    std::filesystem::path dir_;
    clock_reading now_;
    lms_access& lms_;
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
    std::mutex renew_mutex_;
    shown_once notices_; // of the instructor's actions
    // Failed sign-ins, keyed "ADDRESS ID" (or "device COOKIE" for a browser
    // known again), "ADDRESS", and "ID"; hand-ins, keyed by student ID.
    rate_limit failures_per_address_and_id_{limits::failures_per_address_and_id,
                                            limits::failure_window};
    rate_limit failures_per_address_{limits::failures_per_address, limits::failure_window};
    rate_limit failures_per_id_{limits::failures_per_id, limits::failure_window};
    rate_limit hand_ins_per_student_{limits::hand_ins_per_window, limits::hand_in_window};
};
