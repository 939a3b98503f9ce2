#pragma once

#include "batch/batch.h"
#include "serve/course/instructor/instructor_routes.h"
#include "serve/course/state/course_state.h"
#include "serve/course/student/student_routes.h"
#include "serve/route/route.h"
#include "serve/site/site.h"
#include "serve/web/lms_for_course.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// The course: its routes, each a function from a whole request to its
// answer, in one table that says of each who may call it and what the
// table's reader checks and takes up before it: the student's routes and
// the instructor's, each a class of its own over the state of the term.
// Knows no socket.
class course {
  public:
    // `public_url`: the address students open, if the server was given one;
    // `lms`: what the course shows and does of the LMSs that launch it.
    // Every time the course reads comes from `now`.
    course(const batch& folder, bool secure, const course_settings& settings,
           const std::string& public_url, lms_for_course& lms, clock_reading now = &seconds_now);
    course(const course&) = delete;
    course& operator=(const course&) = delete;

    // Who called a route, as the table's reader found them.
    struct called_by {
        std::optional<course_state::signed_in_student> student;
        std::optional<session> signed_in; // the instructor's session, none by the bearer token
    };
    using route = room_route<course, called_by>;
    // The route of `request` in the course's table, if it has one: whether
    // it may wait for the disk (it writes to the database, or reads from it:
    // a student's hand-ins, the instructor's pages), its body's bound, and
    // who may call it.
    static const route* route_of(const http_request& request);
    // The answer of `found`, `request`'s route: its policy enforced first.
    http_response answer(const route& found, const http_request& request);
    // The page of a form sent from another site, which did nothing.
    http_response from_another_site() const;
    // The page for a request refused before it reached a route.
    http_response refusal_page(int status) const;

    const std::string& title() const {
        return state_.term().title();
    }
    // Whether a hand-in found the database moved away from its path.
    bool database_moved() const {
        return state_.database_moved();
    }
    // Keeps the settings in the database, for a restart and for grade: once
    // the server listens, so that a server that cannot start changes nothing.
    void keep_settings() {
        state_.term().keep_settings();
    }

    // What the LTI room asks of the course, through the file that wires
    // them: the batch as it is now; whether a form's access code, or a
    // token, is right, counted against the sign-in limits; a new session;
    // each student's points at `now`.
    std::shared_ptr<const batch> students() {
        return state_.students();
    }
    course_state::code_check check_code(const http_request& request,
                                        const std::string& student_id) {
        return state_.sign_ins().check_code(request, student_id);
    }
    bool right_token(const http_request& request, const std::string& token, long long& wait) {
        return state_.sign_ins().right_token(request, token, wait);
    }
    bool is_token(const std::string& token) const {
        return state_.sign_ins().is_token(token);
    }
    http_response student_session(const std::string& student_id, const std::string& address,
                                  http_response answer) {
        return state_.sign_ins().student_session(student_id, address, std::move(answer));
    }
    http_response instructor_session(const std::string& address, http_response answer) {
        return state_.sign_ins().instructor_session(address, std::move(answer));
    }
    std::map<std::string, std::string> points(unix_seconds now) {
        return state_.points_at(now);
    }
    // The assignment's points possible, and what the instructor is told of
    // them at the start (empty: nothing).
    std::string points_possible() {
        return state_.points().possible();
    }
    std::string points_possible_told() {
        return state_.points().possible_told();
    }

  private:
    friend struct route_reader<course, called_by>;
    static const route routes[];
    // What the table's reader asks of the course (see route.h).
    std::variant<called_by, http_response> caller_of(caller called, const http_request& request);
    static std::optional<std::string> form_token_of(const called_by& who);
    void take_up(taken_up what);
    http_response health(const http_request& request);
    http_response style(const http_request& request);

    course_state state_;
    student_routes students_{state_};
    instructor_routes instructors_{state_};
};
