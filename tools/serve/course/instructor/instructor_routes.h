#pragma once

#include "serve/course/pages/instructor_pages.h"
#include "serve/course/state/course_state.h"
#include "serve/site/site.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the instructor's page of each student is: this, then the ID.
inline constexpr const char* students_prefix = "/instructor/students/";
// And of the lists of students to write to: this, then the list's name.
inline constexpr const char* lists_prefix = "/instructor/lists/";

// The instructor's routes of the course: the class, its grades and record,
// the lists to write to, the LMS's class list, and one student's page with
// its actions. Each is called only for the instructor, as the route table's
// reader found them: `signed_in` is their session, none when they came by
// the bearer token.
class instructor_routes {
  public:
    explicit instructor_routes(course_state& state) : state_(state) {}

    http_response instructor_sign_in(const http_request& request);
    http_response class_page(const http_request& request, const std::optional<session>& signed_in);
    http_response grades(const http_request& request, const std::optional<session>& signed_in);
    http_response record_table(const http_request& request,
                               const std::optional<session>& signed_in);
    http_response student_list_of(const http_request& request,
                                  const std::optional<session>& signed_in);
    http_response lms_class(const http_request& request, const std::optional<session>& signed_in);
    // POST /instructor/lms-courses/disconnect: an LMS course served no more.
    http_response disconnect_lms_course(const http_request& request,
                                        const std::optional<session>& signed_in);
    // /instructor/students/ID and its actions.
    http_response student_record(const http_request& request,
                                 const std::optional<session>& signed_in);
    // POST /instructor/confirm: an action asked for inside an LMS's frame,
    // shown, then done, in a window of its own; the key it was kept under
    // stands for the instructor's session there.
    http_response confirm(const http_request& request);

  private:
    // The record's rows, made while they are sent (see record_table).
    void record_rows(const batch& folder, const grading_rule& each_hand_in,
                     const http_response::piece_taker& put);
    // What an action did, as its page shows it first and on a reload; or
    // why it did nothing.
    struct action_done {
        std::string first;
        std::string again;
        bool refused;
    };
    // Does the action `request` asks for (a student's, or a disconnect).
    action_done act(const http_request& request);
    // What it does, in a line, before it is confirmed.
    std::string what_it_does(const http_request& asked);
    // The answer to an action asked for inside a frame: kept, not done.
    http_response confirm_elsewhere(const http_request& request);
    http_response record_page(const std::optional<session>& signed_in,
                              const std::string& student_id, const std::string& notice);
    // Each student's row of the class, from the summary; or the row of
    // `only` alone.
    std::vector<class_row> class_rows(const batch& folder,
                                      const std::optional<std::string>& only = std::nullopt);
    // POST /instructor/students/ID/extend: the notice of what it did, or of
    // why it did nothing (then with `refused` set).
    std::string extend(const http_request& request, const std::string& student_id, bool& refused);
    // The seconds an action asked for inside a frame waits for its confirmation.
    std::int64_t framed_action_lifetime() {
        return state_.term().limits().framed_action_lifetime_seconds;
    }

    course_state& state_;
};
