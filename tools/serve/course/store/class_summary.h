#pragma once

#include "batch/batch.h"
#include "grading/grades.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the instructor's pages need of each student's hand-ins, kept as the
// hand-ins arrive: a page then costs the same with 50,000 hand-ins as with
// 500, judges no answer again and reads no answer it does not show.
//
// A student's grade is decided by the last hand-in of the best of four kinds
// (correct on time, correct late, another result on time, another late):
// keeping the last of each kind, judged, decides as grading every hand-in
// would. Each hand-in's judgment (its result, and whose password it was) is
// kept by its number too, for the lists that show every hand-in: judging
// one compares it with every student's password.
//
// Hand-ins may be added in any order (two sent together are committed
// together and added by two threads): "last" and "first" are by their
// numbers, the order they were kept in.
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
    // deadlines changed, summed up anew from all their hand-ins, which
    // `theirs` reads while no hand-in can be added.
    void regrade(const batch& folder, const grading_rule& rule, const std::string& student_id,
                 const std::function<std::vector<submission>()>& theirs);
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

    // The rows grade_submissions per student gives from every hand-in, for
    // the students of `folder` (or `only` of them, if given): no hand-in is
    // judged again.
    std::vector<graded> decided(const batch& folder,
                                const std::optional<std::string>& only = std::nullopt) const;

    // Each of `sent` judged as grade_submissions per hand-in judges it under
    // `rule`, in the same order, from the judgment kept of it; one not kept
    // (its number unknown) is judged now.
    std::vector<graded> judged(const batch& folder, const std::vector<submission>& sent,
                               const grading_rule& rule) const;
    // The same for one, with the students of `folder` by ID (sets_of) made
    // once for many.
    using sets_by_id = std::map<std::string, const numbered_set*>;
    static sets_by_id sets_of(const batch& folder);
    graded judged(const batch& folder, const sets_by_id& sets, const submission& sent,
                  const grading_rule& rule) const;

  private:
    // The order hand-ins were kept in: their number, then the order added
    // (for hand-ins without one).
    using order = std::pair<std::int64_t, std::uint64_t>;
    struct judged_hand_in {
        submission sent;
        const char* result;
        std::string owner; // whose password it was, if another student's
        bool late;
    };
    struct kept {
        order when;
        judged_hand_in hand_in;
    };
    struct student {
        of_student seen;
        std::array<std::optional<kept>, 4> last_of_kind;
        std::optional<order> last, first, first_correct;
        std::vector<std::pair<order, std::string>> shared; // owners, in the order first sent
    };
    struct judgment {
        const char* result;
        std::string owner;
    };
    // Those of `theirs` into `found`, under the lock.
    static void collect(const student& theirs, std::vector<kept>& found);
    static std::vector<submission> in_order(std::vector<kept> found);
    void add_judged(const submission& sent, const graded& judged);
    // The judgment of hand-in `number`, if kept; under the lock.
    const judgment* judgment_of(std::int64_t number) const;
    void keep_judgment(std::int64_t number, const graded& judged);
    static graded row_of(const judged_hand_in& hand_in, const numbered_set* set,
                         const sets_by_id& sets);

    mutable std::mutex mutex_;
    grading_rule each_hand_in_; // timed, not per student
    std::map<std::string, student> students_;
    // By number, ascending: hand-ins come in nearly in order.
    std::vector<std::pair<std::int64_t, judgment>> judgments_;
    std::uint64_t added_ = 0;
};
