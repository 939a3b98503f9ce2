#pragma once

#include "serve/course/state/term.h"
#include "serve/course/store/class_summary.h"
#include "serve/course/store/live_batch.h"
#include "serve/web/lms_for_course.h"

#include <map>
#include <string>

// The points the LMS's gradebook takes: each student's, from the summary of
// their hand-ins by the term's rule, and the assignment's points possible.
class lms_points {
  public:
    lms_points(lms_for_course& lms, live_batch& students, const course_term& term,
               const class_summary& summary)
        : lms_(lms), students_(students), term_(term), summary_(summary) {}
    lms_points(const lms_points&) = delete;
    lms_points& operator=(const lms_points&) = delete;

    // Each student's points at `now`, by student ID; none while a student
    // has no answer and may still hand in. The extensions are as last taken
    // up.
    std::map<std::string, std::string> points_at(unix_seconds now);
    // A student's points may have changed: the LMS is told.
    void changed();
    // The assignment's points possible, the maximum of the gradebook column
    // an LMS makes for the course: the settings' (--points-possible), else
    // the one the class list's Points Possible row gives, else 1; and what
    // the instructor is told of them at the start, empty for a 1 none gave.
    std::string possible();
    std::string possible_told();

  private:
    lms_for_course& lms_;
    live_batch& students_;
    const course_term& term_;
    const class_summary& summary_;
};
