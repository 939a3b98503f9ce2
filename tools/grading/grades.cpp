/*
 * Turns submissions into rows of grades, and rows into a table of cells and a line of counts. Each
 * submission is first judged alone against the sets of the batch; the judged rows are then either
 * kept, with a row added for each set that has none, or folded into one row per set. Rows hold
 * pointers into the sets of the batch and are matched by those pointers, so that batch must
 * outlive the rows, keep its sets in place, and be the one passed again to make the table.
 */
#include "grading/grades.h"

#include "grading/judge.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// A submission judged: correct for its sender, another student's password
// (the first set, in number order, whose program would accept it), or wrong.
// A sender not in the batch keeps that result, with the owner_set of the
// password they sent, if it is one.
graded judged(const submission& sent, const numbered_set* set,
              const std::vector<numbered_set>& sets, const grading_rule& rule) {
    const deadlines& times = rule.times_of(sent.student_id);
    graded row;
    row.student_id = sent.student_id;
    row.set = set;
    row.result = result::not_in_batch;
    row.answer = sent.answer;
    row.answers = 1;
    row.at = sent.at;
    // Without a time of arrival nothing is late; a hand-in at the very second it is due is on
    // time.
    row.late = sent.at && times.late(*sent.at);
    // The answer is read once, through a scratch file, and the word it gives is tried against as
    // many sets as needed. This throws when no scratch file can be made.
    const typed_answer typed(sent.answer);
    if (set == nullptr) {
        const auto owner = std::find_if(sets.begin(), sets.end(), [&](const numbered_set& other) {
            return typed.accepted_by(other.params);
        });
        row.owner = owner == sets.end() ? nullptr : &*owner;
        note_shared(row.shared_password_of, row);
        return row;
    }
    // The sender's own set comes first, so a password that another set would accept too still
    // counts as correct.
    if (typed.accepted_by(set->params)) {
        row.result = result::correct;
        return row;
    }
    for (const numbered_set& other : sets) {
        if (&other != set && typed.accepted_by(other.params)) {
            row.result = result::shared;
            row.owner = &other;
            note_shared(row.shared_password_of, row);
            return row;
        }
    }
    row.result = result::wrong;
    return row;
}

// Result, answers and late keep their defaults: "no answer", 0 and false.
graded no_answer_of(const numbered_set& set) {
    graded row;
    row.student_id = set.params.student_id;
    row.set = &set;
    return row;
}

// Correct on time, then correct late, then any other on time, then late.
int rank(const graded& row) {
    // The sums are 3, 2, 1 and 0 in that order: being correct outweighs being on time.
    return (row.result == result::correct ? 2 : 0) + (row.late ? 0 : 1);
}

// Goes through the submissions once per set, so row i belongs to sets[i]; lms_table pairs rows
// with students by that position.
std::vector<graded> each_student(const std::vector<graded>& submissions,
                                 const std::vector<numbered_set>& sets, const grading_rule& rule) {
    std::vector<graded> rows;
    for (const numbered_set& set : sets) {
        const deadlines& times = rule.times_of(set.params.student_id);
        graded row = no_answer_of(set);
        std::size_t answers = 0;
        std::vector<std::string> shared;
        for (const graded& submission : submissions) {
            if (submission.set == &set) {
                note_shared(shared, submission); // also after the closing time
            }
            if (submission.set != &set || (submission.at && times.closed(*submission.at))) {
                continue;
            }
            // The first submission counted replaces the "no answer" row whatever its rank, since
            // that row ranks 1 itself and would beat a late wrong answer at 0. After that, >= lets
            // the later of equals win: of wrong, correct, correct, all on time, the third is kept.
            if (answers++ == 0 || rank(submission) >= rank(row)) {
                row = submission;
            }
        }
        // Set after the loop, because taking over a submission also copies its own count of 1 and
        // its own list of owners.
        row.answers = answers;
        row.shared_password_of = std::move(shared);
        rows.push_back(row);
    }
    // No closing time is applied to these: each such submission keeps a row of its own.
    std::copy_if(submissions.begin(), submissions.end(), std::back_inserter(rows),
                 [](const graded& submission) { return submission.set == nullptr; });
    return rows;
}

} // namespace

void note_shared(std::vector<std::string>& owners, const graded& hand_in) {
    // The owner is null for a correct or a wrong answer, so those add nothing.
    if (hand_in.owner != nullptr &&
        std::find(owners.begin(), owners.end(), hand_in.owner->params.student_id) == owners.end()) {
        owners.push_back(hand_in.owner->params.student_id);
    }
}

deadlines extended(deadlines course, const extension& granted) {
    // A closing time of the student's own is taken as given. Otherwise, with the course closing at
    // 200, an own due time of 300 moves the closing to 300 and one of 150 leaves it at 200; a
    // course that never closes stays open. The late points remain the course's.
    const std::optional<unix_seconds> closes =
        granted.closes  ? granted.closes
        : course.closes ? std::optional<unix_seconds>(std::max(*course.closes, granted.due))
                        : std::nullopt;
    course.due = granted.due;
    course.closes = closes;
    return course;
}

void grading_rule::extend(const std::map<std::string, extension>& granted) {
    // Replaces the extensions of an earlier call. Each is worked out from the times held now, so
    // those must be set first.
    own_times.clear();
    for (const auto& [student_id, each] : granted) {
        own_times.emplace(student_id, extended(times, each));
    }
}

bool valid_points(const std::string& text) {
    // The size is tested before the first character is read, which refuses empty text. "0." is
    // refused for having no digit after the point; a lone "0" or "1" passes, as a search from past
    // the end finds nothing.
    const bool shaped = (text.size() == 1 || (text.size() > 2 && text[1] == '.')) &&
                        (text[0] == '0' || text[0] == '1') &&
                        text.find_first_not_of("0123456789", 2) == std::string::npos;
    // After a leading 1 only zeros may follow: "1.00" passes, "1.5" does not.
    return shaped && (text[0] == '0' || text.find_first_not_of("0", 2) == std::string::npos);
}

std::string points_of(const graded& row, const grading_rule& rule) {
    if (row.result != result::correct) {
        return "0";
    }
    return row.late ? rule.times.late_points : "1";
}

std::vector<graded> grade_submissions(const batch& folder,
                                      const std::vector<submission>& submissions,
                                      const grading_rule& rule) {
    std::map<std::string, const numbered_set*> set_of_id;
    for (const numbered_set& set : folder.sets) {
        // Should two sets have the same student ID, emplace keeps the first.
        set_of_id.emplace(set.params.student_id, &set);
    }
    std::vector<graded> judged_rows;
    for (const submission& sent : submissions) {
        const auto set = set_of_id.find(sent.student_id);
        judged_rows.push_back(
            judged(sent, set == set_of_id.end() ? nullptr : set->second, folder.sets, rule));
    }
    if (rule.per_student) {
        return each_student(judged_rows, folder.sets, rule);
    }
    std::vector<graded> rows = judged_rows;
    for (const numbered_set& set : folder.sets) {
        // A submission after the closing time still counts as an answer here; closing times matter
        // only per student.
        if (std::none_of(judged_rows.begin(), judged_rows.end(),
                         [&](const graded& row) { return row.set == &set; })) {
            rows.push_back(no_answer_of(set));
        }
    }
    return rows;
}

std::vector<std::vector<std::string>> grades_table(const std::vector<graded>& rows,
                                                   const batch& folder, const grading_rule& rule,
                                                   bool show_answers) {
    // The header columns and the cells below are added under the same conditions and in the same
    // order; a change to one needs the same change to the other.
    std::vector<std::vector<std::string>> table{student_header(folder)};
    table.front().insert(table.front().end(), {"set", "result", "owner_set", "shared_password_of"});
    if (rule.timed) {
        table.front().insert(table.front().end(), {"handed_in", "late"});
    }
    if (rule.per_student) {
        table.front().insert(table.front().end(), {"answers", "points"});
    }
    if (show_answers) {
        table.front().emplace_back("answer");
    }
    for (const graded& row : rows) {
        // The set's position is its distance from the start of the sets, which holds only for the
        // batch the rows were graded from. A row without a set gets the number of sets, an index
        // no set has.
        const std::size_t index =
            row.set ? static_cast<std::size_t>(row.set - folder.sets.data()) : folder.sets.size();
        std::vector<std::string> cells = student_cells(folder, index, row.student_id);
        std::string owners;
        for (const std::string& owner : row.shared_password_of) {
            owners += (owners.empty() ? "" : " ") + owner;
        }
        cells.insert(cells.end(), {row.set ? row.set->number : "", row.result,
                                   row.owner ? row.owner->number : "", owners});
        if (rule.timed) {
            cells.push_back(row.at ? iso_time(*row.at) : "");
            // With no time known the cell is empty, not "no".
            cells.push_back(row.at ? (row.late ? "yes" : "no") : "");
        }
        if (rule.per_student) {
            cells.push_back(std::to_string(row.answers));
            cells.push_back(points_of(row, rule));
        }
        if (show_answers) {
            cells.push_back(row.answer);
        }
        table.push_back(std::move(cells));
    }
    return table;
}

std::string result_counts(const std::vector<graded>& rows) {
    std::map<std::string, std::size_t> count;
    for (const graded& row : rows) {
        ++count[row.result];
    }
    std::string line;
    for (const char* each : result::all) {
        // Going by result::all fixes the order, and looking up a result that no row has gives 0,
        // so it is told as well.
        line += (line.empty() ? "" : ", ") + std::to_string(count[each]) + ' ' + each;
    }
    // A student may have several rows when grading is not per student; the set counts them once.
    // Senders not in the batch are left out.
    std::set<std::string> sharing;
    for (const graded& row : rows) {
        if (row.set != nullptr && !row.shared_password_of.empty()) {
            sharing.insert(row.student_id);
        }
    }
    return line + "; " + std::to_string(sharing.size()) +
           (sharing.size() == 1 ? " student" : " students") +
           " handed in another student's password";
}
