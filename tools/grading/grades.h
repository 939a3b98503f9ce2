#pragma once

#include "batch/batch.h"

#include <cstddef>
#include <string>
#include <vector>

// One answer a student sent, from a submissions file or the course server.
struct submission {
    std::string student_id;
    std::string answer;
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
};

// Each submission judged exactly as the sender's own program judges a word
// typed at its prompt, then one row with "no answer" for each student of
// the batch who sent none. With `per_student`, one row per student of the
// batch instead, in set order: correct if any answer was, otherwise as
// their last; then each submission from an ID not in the batch.
std::vector<graded> grade_submissions(const batch& folder,
                                      const std::vector<submission>& submissions, bool per_student);

// The header, then one row of cells per graded row: the student's ID under
// the batch's ID column and the other columns of its roster, then set,
// result and owner_set; with `per_student`, answers and points; with
// `show_answers`, the answer.
std::vector<std::vector<std::string>> grades_table(const std::vector<graded>& rows,
                                                   const batch& folder, bool per_student,
                                                   bool show_answers);

// The count of each result, for standard error: "3 correct, 1 wrong, ...".
std::string result_counts(const std::vector<graded>& rows);
