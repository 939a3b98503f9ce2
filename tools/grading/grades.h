#pragma once

#include "base/course_time.h"
#include "batch/batch.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One answer a student sent, from a submissions file or the course server,
// which knows when it came.
struct submission {
    std::string student_id;
    std::string answer;
    std::optional<unix_seconds> at;
    std::int64_t kept_as = 0; // the course server's number of it, in the order they came
};

// When hand-ins are due and when they close, and what a correct late one
// is worth: the course server's, or grade's own.
struct deadlines {
    std::optional<unix_seconds> due;
    std::optional<unix_seconds> closes;
    std::string late_points = "0"; // a decimal from 0 to 1, as given

    bool late(unix_seconds at) const {
        return due && at > *due;
    }
    bool closed(unix_seconds at) const {
        return closes && at > *closes;
    }
};

// One student's own due time, and their own closing time if given: without
// one, their hand-ins close at the course's closing time, or at their own
// due time when that is later.
struct extension {
    unix_seconds due;
    std::optional<unix_seconds> closes;

    bool operator==(const extension& other) const {
        return due == other.due && closes == other.closes;
    }
};

// The course's deadlines as they hold for a student with `granted`.
deadlines extended(deadlines course, const extension& granted);

// Whether `text` is points as --late-points takes them: 0, 0.5, 1 ...
bool valid_points(const std::string& text);

// How the submissions are graded.
struct grading_rule {
    bool per_student = false;
    // The submissions carry their times (from the course server): each row
    // tells when it came and whether it was late.
    bool timed = false;
    deadlines times;
    // Students' own deadlines, by student ID, where an extension sets them.
    std::map<std::string, deadlines> own_times;

    const deadlines& times_of(const std::string& student_id) const {
        const auto own = own_times.find(student_id);
        return own == own_times.end() ? times : own->second;
    }
    // Each extension in `granted` applied over `times`.
    void extend(const std::map<std::string, extension>& granted);
};

// The results, in the order their counts are told.
namespace result {
inline constexpr const char* correct = "correct";
inline constexpr const char* wrong = "wrong";
inline constexpr const char* shared = "another student's password";
inline constexpr const char* not_in_batch = "not in batch";
inline constexpr const char* no_answer = "no answer";
inline constexpr const char* all[] = {correct, wrong, shared, not_in_batch, no_answer};
} // namespace result

// One row of the grades.
struct graded {
    std::string student_id;
    const numbered_set* set = nullptr; // none for an ID not in the batch
    const char* result = result::no_answer;
    const numbered_set* owner = nullptr; // whose password a shared answer is
    std::string answer;
    std::size_t answers = 0; // with per_student
    std::optional<unix_seconds> at;
    bool late = false;
    // The student IDs whose passwords any of the row's hand-ins were, in
    // the order first handed in: whatever came after, a shared password
    // stays in the grades.
    std::vector<std::string> shared_password_of;
};

// Adds to `owners` the student whose password `hand_in` was, if it was
// another student's and is not there yet.
void note_shared(std::vector<std::string>& owners, const graded& hand_in);

// Each submission judged exactly as the sender's own program judges a word
// typed at its prompt, then one row with "no answer" for each student of
// the batch who sent none; a submission after the due time is late. Per
// student, one row per student of the batch instead, in set order, decided
// by the best on-time result, then the best late one (correct before any
// other, the last of equals), without those after the closing time; then
// each submission from an ID not in the batch.
std::vector<graded> grade_submissions(const batch& folder,
                                      const std::vector<submission>& submissions,
                                      const grading_rule& rule);

// The header, then one row of cells per graded row: the student's ID under
// the batch's ID column and the other columns of its roster, then set,
// result, owner_set and shared_password_of (those IDs, a space between); when timed, handed_in and
// late; per student, answers and points (1 for correct, the late points for correct but late); with
// `show_answers`, the answer.
std::vector<std::vector<std::string>> grades_table(const std::vector<graded>& rows,
                                                   const batch& folder, const grading_rule& rule,
                                                   bool show_answers);

// The points of a graded row per student.
std::string points_of(const graded& row, const grading_rule& rule);

// The count of each result, for standard error: "3 correct, 1 wrong, ...",
// then how many students handed in another student's password, whatever
// their result: "; 1 student handed in another student's password".
std::string result_counts(const std::vector<graded>& rows);
