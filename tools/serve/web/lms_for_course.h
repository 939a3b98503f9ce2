#pragma once

#include "base/course_time.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// What the course asks of the LMSs that launch it, in plain values: what
// the instructor's pages show of them and the few changes they make, and
// the word that a student's points may have changed. It stands between
// the rooms, where both see it: the LTI room answers (lti_report.h), the
// course asks, and neither knows the other.

// An LMS course connected to the batch, as the class page lists it.
struct connected_lms_course {
    std::string name; // "Security 101 (SEC101), https://lms.example.edu"
    std::string issuer;
    std::string client_id;
    std::string context_id;
};

// The LMS's class list beside the batch's: a line for each learner in the
// LMS and not in the batch; the student IDs of the batch no longer there;
// the file a roster of newcomers is written to, if any; or why there is
// no class list.
struct lms_class_lists {
    std::vector<std::string> newcomers;
    std::vector<std::string> gone;
    std::string newcomers_file;
    std::string failure;
};

class lms_for_course {
  public:
    virtual ~lms_for_course() = default;
    // Whether any LMS is registered for the batch.
    virtual bool registered() = 0;
    // Where each student's points stand in the LMS: "sent", "failing (why)".
    virtual std::map<std::string, std::string> score_states() = 0;
    // The LMS users who launch as `student_id` now, and every binding the
    // student ever had, oldest first: a line each.
    virtual std::vector<std::string> launches_as(const std::string& student_id) = 0;
    virtual std::vector<std::string> bindings_ever(const std::string& student_id) = 0;
    // The students ever bound to more than one LMS user.
    virtual std::set<std::string> bound_to_several() = 0;
    // The student's next launch asks who they are again.
    virtual void unbind(const std::string& student_id) = 0;
    virtual std::vector<connected_lms_course> connected_courses() = 0;
    // The titles of the connected courses' activities that send no grades.
    virtual std::vector<std::string> activities_without_grades() = 0;
    virtual void disconnect(const connected_lms_course& connected) = 0;
    virtual lms_class_lists class_lists(unix_seconds now) = 0;
    // The origins whose pages may frame the course's; `launching`: for the
    // pages of a launch itself.
    virtual std::string framing_origins(bool launching) = 0;
    // A student's points may have changed: a hand-in, an extension.
    virtual void points_changed() = 0;
};
