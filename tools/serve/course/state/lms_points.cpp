/*
 * Turns the summary's graded rows into gradebook points and settles the column's maximum. Both
 * take the batch as it is at the call and the term as it stands, so an extension counts only once
 * it has been taken up. The maximum and the words about it follow one order: the setting given,
 * then a single listed value, then 1.
 */
#include "serve/course/state/lms_points.h"

#include "grading/lms_grades.h"

#include <set>

namespace {

// The points possible the batch's class list gives, more than 0: a
// gradebook column's maximum is never 0.
std::set<std::string> points_listed(const batch& folder) {
    std::set<std::string> listed;
    if (folder.roster_copy) {
        listed = listed_points_possible(*folder.roster_copy);
        listed.erase("0");
    }
    return listed;
}

} // namespace

void lms_points::changed() {
    lms_.points_changed();
}

std::map<std::string, std::string> lms_points::points_at(unix_seconds now) {
    const std::shared_ptr<const batch> folder = students_.current();
    const grading_rule per_student = term_.rule(true);
    std::map<std::string, std::string> points;
    for (const graded& row : summary_.decided(*folder)) {
        // A row without a set gets no entry, whatever its answers.
        if (row.set != nullptr &&
            (row.answers > 0 || per_student.times_of(row.student_id).closed(now))) {
            points[row.student_id] = points_of(row, per_student);
        }
    }
    return points;
}

std::string lms_points::possible() {
    const std::string& given = term_.points_possible();
    const std::set<std::string> listed = points_listed(*students_.current());
    // With no setting given, a list of just 10 gives 10, while 10 and 20 together, or an empty
    // list, give 1.
    return !given.empty() ? scaled_points("1", given) : listed.size() == 1 ? *listed.begin() : "1";
}

std::string lms_points::possible_told() {
    if (!term_.points_possible().empty()) {
        return possible();
    }
    const std::set<std::string> listed = points_listed(*students_.current());
    if (listed.size() <= 1) {
        return listed.empty() ? "" : *listed.begin() + ", from the roster's Points Possible row";
    }
    std::string several;
    for (const std::string& each : listed) {
        several += (several.empty() ? "" : ", ") + each;
    }
    return "1, as the roster's Points Possible row gives several (" + several +
           "): give --points-possible";
}
