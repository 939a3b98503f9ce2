#pragma once

#include "serve/course/pages/pages.h"
#include "serve/course/state/course_state.h"
#include "serve/site/site.h"

#include <optional>
#include <string>

// The student's routes of the course: signing in and out, their page, their
// bundle and their hand-ins. A route for a signed-in student is given them,
// found by the route table's reader; it never checks its caller itself.
class student_routes {
  public:
    using signed_in_student = course_state::signed_in_student;
    explicit student_routes(course_state& state) : state_(state) {}

    http_response start(const http_request& request);
    http_response sign_in(const http_request& request);
    http_response student(const http_request& request, const signed_in_student& student);
    http_response bundle(const http_request& request, const signed_in_student& student);
    http_response hand_in(const http_request& request, const signed_in_student& student);
    http_response sign_out(const http_request& request);
    http_response signed_out(const http_request& request);

  private:
    // `refused`: a first line saying what was not done, if anything.
    http_response student_page_of(const signed_in_student& student, int status,
                                  const std::string& refused = "");
    // The hand-in that decides the student's grade, by the grading rule.
    std::optional<standing> standing_of(const std::string& student_id);

    course_state& state_;
};
