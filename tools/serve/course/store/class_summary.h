#pragma once

#include "batch/batch.h"
#include "grading/grades.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the instructor's pages need of each student's hand-ins, kept as the
// hand-ins arrive: a page then costs the same with 50,000 hand-ins as with
// 500, and reads no answer it does not show.
//
// A student's grade is decided by the last hand-in of the best of four kinds
// (correct on time, correct late, another result on time, another late):
// keeping the last of each kind and grading those alone decides as grading
// every hand-in would.
class class_summary {
  public:
    // From the hand-ins so far, in the order they came, under the deadlines
    // of `rule`.
    class_summary(const batch& folder, const std::vector<submission>& so_far,
                  const grading_rule& rule);

    // One more hand-in, judged against `folder`; one already counted (by its
    // number) is not counted again.
    void add(const batch& folder, const submission& sent);
    // The deadlines of `rule` from now on; the student `student_id`, whose
    // deadlines changed, summed up anew from `theirs`, all their hand-ins.
    void regrade(const batch& folder, const grading_rule& rule, const std::string& student_id,
                 const std::vector<submission>& theirs);

    struct of_student {
        std::size_t hand_ins = 0; // before the closing time
        std::optional<unix_seconds> last_hand_in;
        std::vector<std::string> shared_password_of; // as graded keeps them
        std::size_t late_hand_ins = 0;
        // Of those before the closing time, for the term's chart.
        std::optional<unix_seconds> first_hand_in;
        std::optional<unix_seconds> first_correct;
    };
    std::map<std::string, of_student> students() const;
    // The hand-ins that decide each student's grade, at most four each, in
    // the order they came.
    std::vector<submission> deciding() const;
    // The same, of one student.
    std::vector<submission> deciding_of(const std::string& student_id) const;

  private:
    struct kept {
        std::uint64_t order;
        submission sent;
    };
    struct student {
        of_student seen;
        std::array<std::optional<kept>, 4> last_of_kind;
        std::int64_t last_counted = 0; // the number of the last hand-in counted
    };
    // Those of `theirs` into `found`, under the lock.
    static void collect(const student& theirs, std::vector<kept>& found);
    static std::vector<submission> in_order(std::vector<kept> found);
    void add_judged(const submission& sent, const graded& judged);

    mutable std::mutex mutex_;
    grading_rule each_hand_in_; // timed, not per student
    std::map<std::string, student> students_;
    std::uint64_t added_ = 0;
};
