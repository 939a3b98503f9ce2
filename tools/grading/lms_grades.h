#pragma once

#include "grading/grades.h"

#include <string>
#include <vector>

// The points of each student (`rows`, as grade_submissions gives them per
// student) in the class list's own column `column`, as the learning-
// management system imports them: for a Canvas gradebook, its identifying
// columns (Student, ID, SIS User ID, SIS Login ID, Integration ID, Section)
// and that column; for any other list (Moodle's), its student ID column and
// that column. Throws refusal when the batch keeps no class list.
std::vector<std::vector<std::string>> lms_table(const std::vector<graded>& rows,
                                                const batch& folder, const grading_rule& rule,
                                                const std::string& column);
