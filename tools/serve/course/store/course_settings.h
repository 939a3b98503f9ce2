#pragma once

#include "grading/grades.h"
#include "serve/course/base/limits.h"

#include <map>
#include <string>

// What the course server set for the course: kept in its database, so that
// a restart and grade apply the same; and the limits it holds its routes
// to, which are not kept: every server starts with their defaults, and a
// test gives its own.
struct course_settings {
    deadlines times;
    std::string title; // empty: the batch folder's name
    std::string zone;  // the time zone its times were given in; empty before it was kept
    // The assignment's points possible (--points-possible); empty: the class
    // list's Points Possible row gives them, else 1.
    std::string points_possible;
    std::map<std::string, extension> extensions; // by student ID
    course_limits limits;
};
