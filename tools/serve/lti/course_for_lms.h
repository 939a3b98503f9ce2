#pragma once

#include "base/course_time.h"
#include "batch/batch.h"
#include "serve/site/site.h"

#include <map>
#include <memory>
#include <string>

// What the LTI room asks of the course it launches, in plain values: the
// file that wires the rooms answers for the course.
class course_for_lms {
  public:
    virtual ~course_for_lms() = default;

    // The course's title, as its pages show it.
    virtual std::string title() = 0;
    // The batch as it is now: its students, their IDs and e-mails.
    virtual std::shared_ptr<const batch> students() = 0;

    // Whether the form's access code for `student_id`, or the instructor's
    // `token`, is right, counted against the course's sign-in limits; `wait`
    // when they hold the sender off.
    struct checked {
        bool right;
        long long wait;
    };
    virtual checked access_code(const http_request& request, const std::string& student_id) = 0;
    virtual checked instructor_token(const http_request& request, const std::string& token) = 0;
    // Whether `token` is the instructor's, counted against nobody: the site
    // compares a token with every batch's, and bounds the guesses itself.
    virtual bool is_instructor_token(const std::string& token) = 0;

    // `answer`, with the cookies of a new session of the student, or of the
    // instructor, begun from `address`.
    virtual http_response student_signed_in(const std::string& student_id,
                                            const std::string& address, http_response answer) = 0;
    virtual http_response instructor_signed_in(const std::string& address,
                                               http_response answer) = 0;

    // Each student's points at `now`, from 0 to 1 as grading gives them, by
    // student ID; none for a student without an answer whose hand-ins are
    // still open. Times changed since the last look count.
    virtual std::map<std::string, std::string> points(unix_seconds now) = 0;

    // The assignment's points possible, as a decimal: the maximum of the
    // gradebook column an LMS makes for the course's activity.
    virtual std::string points_possible() = 0;
};
