#pragma once

#include "batch/batch.h"
#include "serve/course/class_summary.h"
#include "serve/course/device_cookie.h"
#include "serve/course/instructor_pages.h"
#include "serve/course/limits.h"
#include "serve/course/live_batch.h"
#include "serve/course/lti/launch_tickets.h"
#include "serve/course/lti/launch_token.h"
#include "serve/course/lti/pending_launches.h"
#include "serve/course/lti/platform_keys.h"
#include "serve/course/lti/scores.h"
#include "serve/course/lti/tool_key.h"
#include "serve/course/pages.h"
#include "serve/course/rate_limit.h"
#include "serve/course/shown_once.h"
#include "serve/course/store.h"
#include "serve/site.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Where the instructor's page of each student is: this, then the ID.
inline constexpr const char* students_prefix = "/instructor/students/";
// And of the lists of students to write to: this, then the list's name.
inline constexpr const char* lists_prefix = "/instructor/lists/";

// The course: its routes, each a function from a whole request to its
// answer, with the sessions, the limits and the hand-in store behind them.
// Knows no socket.
class course {
  public:
    // What the course sends an LMS goes through `send`.
    using outbound_sender = std::function<outbound_answer(const outbound_request&)>;
    course(const course&) = delete;
    course& operator=(const course&) = delete;
    ~course();

    // `public_url`: the address students open, if the server was given one.
    // Every time the course reads comes from `now`.
    course(const batch& folder, bool secure, const course_settings& settings,
           const std::string& public_url, outbound_sender send, clock_reading now = &seconds_now);
    // Keeps the settings in the database, for a restart and for grade: once
    // the server listens, so that a server that cannot start changes nothing.
    void keep_settings();

    // Every request's answer, with the pages' safety headers.
    http_response answer(const http_request& request);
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
    // Sends each bound student's points to the LMS's line items where they
    // changed, and those whose next try has come; on its own thread, every
    // score_interval and when poked, or on the caller's (a test's, which
    // sets the clock), one turn at a time.
    void send_scores();

  private:
    struct route;
    static const route routes[];
    // The route of `request`, if it has one.
    static const route* route_of(const http_request& request);
    http_response route_request(const http_request& request);
    http_response health(const http_request& request);
    http_response style(const http_request& request);
    // GET /lti/keys: the tool's public key set, for the LMSs.
    http_response lti_keys(const http_request& request);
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
    bool right_token(const http_request& request, const std::string& token, long long& wait);

    http_response start(const http_request& request);
    http_response sign_in(const http_request& request);
    // Whether the form's access_code signs `student_id` in, counted against
    // the sign-in limits; `wait` when they hold the sender off.
    struct code_check {
        bool right;
        long long wait;
    };
    code_check check_code(const http_request& request, const std::string& student_id);
    // `answer`, with the cookies of a new session of `student_id` and the
    // one that knows this browser again as theirs.
    http_response student_session(const std::string& student_id, const std::string& address,
                                  http_response answer);

    // LTI 1.3: the login that begins a launch, the launch, and the binding
    // of a platform's user to a student by their access code, once.
    http_response lti_login(const http_request& request);
    http_response lti_launch(const http_request& request);
    // POST /lti/continue: a verified launch, by its ticket, in a window of
    // its own.
    http_response lti_continue(const http_request& request);
    http_response lti_bind(const http_request& request);
    // POST /lti/connect: an LMS course connected by the instructor's token,
    // from the page its first instructor's launch got.
    http_response lti_connect(const http_request& request);
    // A verified launch from a connected LMS course: its user signed in as
    // whom they are, or asked for their code; an instructor's Deep Linking
    // request offered the course as content.
    http_response in_connected_course(const launch& verified, const std::string& address);
    bool platform_trusts_ids(const launch& verified);
    http_response deep_link_offer(const launch& verified);
    // `path` under the address students open.
    std::string public_path(std::string_view path) const;
    // GET /lti/register: LTI Dynamic Registration, from the LMS's dialog.
    http_response lti_register(const http_request& request);
    // The tool's LTI key, read (or made) on first need.
    const tool_key& lti_key();
    void poke_scores();
    // A verified launch's user, signed in as whom they are.
    http_response launched(const launch& verified, const std::string& address);
    // The Set-Cookie value of a cookie sent with requests from the LMS's
    // site and frame, under `path`.
    std::string cookie_across_sites(std::string_view name, const std::string& value,
                                    std::int64_t max_age, std::string_view path) const;
    // The origins whose pages may frame the course's (frame-ancestors): its
    // own, and each LMS's, that of its issuer and of its sign-in; only those
    // with a connected course, but for the pages of a launch itself.
    std::string framing_origins(bool launching);
    // `answer` to a request inside a frame: the session it begins is the
    // frame's own, and it may be framed by an LMS's page where it is one of
    // the launch's or the framed session's.
    http_response in_a_frame(const http_request& request, http_response answer);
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
    outbound_sender send_;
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
    std::string public_url_;                      // that address, when one is kept
    std::mutex renew_mutex_;
    shown_once notices_; // of the instructor's actions
    std::mutex lti_keys_mutex_;
    std::unique_ptr<tool_key> lti_key_; // once read
    std::string lti_keys_;              // its public key set
    platform_keys platform_keys_;
    pending_launches pending_launches_{limits::pending_launches,
                                       limits::pending_launches_per_address, now_};
    // Verified launches that go on in a window of their own; those whose
    // user gives their access code once; and those from an LMS course its
    // instructor connects by their token.
    launch_tickets window_tickets_{limits::launch_tickets, limits::launch_ticket_lifetime_seconds};
    launch_tickets binding_tickets_{limits::pending_launches, limits::launch_lifetime_seconds};
    launch_tickets connect_tickets_{limits::pending_launches, limits::launch_lifetime_seconds};
    rate_limit lti_logins_per_address_{limits::lti_logins_per_address, limits::lti_login_window};
    // Failed sign-ins, keyed "ADDRESS ID" (or "device COOKIE" for a browser
    // known again), "ADDRESS", and "ID"; hand-ins, keyed by student ID.
    rate_limit failures_per_address_and_id_{limits::failures_per_address_and_id,
                                            limits::failure_window};
    rate_limit failures_per_address_{limits::failures_per_address, limits::failure_window};
    rate_limit failures_per_id_{limits::failures_per_id, limits::failure_window};
    rate_limit hand_ins_per_student_{limits::hand_ins_per_window, limits::hand_in_window};
    platform_tokens platform_tokens_;
    score_poster scores_;
    std::mutex sending_mutex_; // one turn of send_scores at a time
    std::mutex scores_mutex_;
    std::condition_variable scores_wake_;
    bool scores_poked_ = false;
    bool stopping_ = false;
    // Set at the stop: the score under way is given up, and sent after the
    // next start, whatever the LMS does meanwhile.
    std::atomic<bool> stopped_{false};
    std::thread scores_thread_; // last: it starts once all else is made
};
