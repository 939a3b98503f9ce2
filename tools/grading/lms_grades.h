#pragma once

#include "grading/grades.h"

#include <set>
#include <string>
#include <vector>

// The points of each student (`rows`, as grade_submissions gives them per
// student) in the class list's own column `column`, as the learning-
// management system imports them: for a Canvas gradebook, its identifying
// columns (Student, ID, SIS User ID, SIS Login ID, Integration ID, Section)
// and that column; for any other list (Moodle's), its student ID column and
// that column. Throws refusal when the batch keeps no class list.
//
// The points are scaled to the assignment's points possible: `points_possible`
// when given, else the class list's Points Possible row under `column`, else
// none (points from 0 to 1). A student with no hand-in gets an empty cell
// while their hand-ins are open at `now` (timed, and not past their closing
// time), so that the gradebook shows no 0 before they could hand in.
std::vector<std::vector<std::string>>
lms_table(const std::vector<graded>& rows, const batch& folder, const grading_rule& rule,
          const std::string& column, const std::string& points_possible, unix_seconds now);

// The points possible in the class list's Points Possible row, once each,
// as decimals without trailing zeros (10.00 is 10); none without such a
// row. One is the assignment's; more, a list of several assignments'.
std::set<std::string> listed_points_possible(const roster& list);

// Whether `text` is points possible as an LMS writes them: 10, 10.00, 2.5.
bool valid_points_possible(const std::string& text);

// `points` (a decimal from 0 to 1) times `possible`, exactly, as a decimal
// without trailing zeros: 0.5 of 10.00 is 5, 0.75 of 3 is 2.25.
std::string scaled_points(const std::string& points, const std::string& possible);
