#include "serve/course/store/class_summary.h"

#include <algorithm>

class_summary::class_summary(const batch& folder, const std::vector<submission>& so_far,
                             const grading_rule& rule)
    : each_hand_in_(rule) {
    each_hand_in_.timed = true;
    each_hand_in_.per_student = false;
    // Judged together: each row of a submission comes in its order.
    const std::vector<graded> judged = grade_submissions(folder, so_far, each_hand_in_);
    for (std::size_t i = 0; i < so_far.size(); ++i) {
        add_judged(so_far[i], judged[i]);
    }
}

void class_summary::add(const batch& folder, const submission& sent) {
    const std::lock_guard<std::mutex> lock(mutex_);
    add_judged(sent, grade_submissions(folder, {sent}, each_hand_in_).front());
}

void class_summary::regrade(const batch& folder, const grading_rule& rule,
                            const std::string& student_id, const std::vector<submission>& theirs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool timed = each_hand_in_.timed;
    each_hand_in_ = rule;
    each_hand_in_.timed = timed;
    each_hand_in_.per_student = false;
    students_.erase(student_id);
    const std::vector<graded> judged = grade_submissions(folder, theirs, each_hand_in_);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        add_judged(theirs[i], judged[i]);
    }
}

void class_summary::add_judged(const submission& sent, const graded& judged) {
    student& theirs = students_[sent.student_id];
    // A hand-in read back with the others while it was being added.
    if (sent.kept_as != 0 && sent.kept_as <= theirs.last_counted) {
        return;
    }
    theirs.last_counted = sent.kept_as;
    theirs.seen.last_hand_in = sent.at;
    note_shared(theirs.seen.shared_password_of, judged);
    if (sent.at && each_hand_in_.times_of(sent.student_id).closed(*sent.at)) {
        return; // counts for nothing
    }
    ++theirs.seen.hand_ins;
    theirs.seen.late_hand_ins += judged.late ? 1 : 0;
    if (sent.at && !theirs.seen.first_hand_in) {
        theirs.seen.first_hand_in = sent.at;
    }
    if (sent.at && !theirs.seen.first_correct && judged.result == std::string(result::correct)) {
        theirs.seen.first_correct = sent.at;
    }
    const std::size_t kind =
        (judged.result == std::string(result::correct) ? 0U : 2U) + (judged.late ? 1U : 0U);
    theirs.last_of_kind[kind] = kept{++added_, sent};
}

std::map<std::string, class_summary::of_student> class_summary::students() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, of_student> seen;
    for (const auto& [student_id, theirs] : students_) {
        seen.emplace(student_id, theirs.seen);
    }
    return seen;
}

void class_summary::collect(const student& theirs, std::vector<kept>& found) {
    for (const std::optional<kept>& each : theirs.last_of_kind) {
        if (each) {
            found.push_back(*each);
        }
    }
}

std::vector<submission> class_summary::in_order(std::vector<kept> found) {
    std::sort(found.begin(), found.end(),
              [](const kept& one, const kept& other) { return one.order < other.order; });
    std::vector<submission> sent;
    for (kept& each : found) {
        sent.push_back(std::move(each.sent));
    }
    return sent;
}

std::vector<submission> class_summary::deciding() const {
    std::vector<kept> found;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [student_id, theirs] : students_) {
            collect(theirs, found);
        }
    }
    return in_order(std::move(found));
}

std::vector<submission> class_summary::deciding_of(const std::string& student_id) const {
    std::vector<kept> found;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto theirs = students_.find(student_id);
        if (theirs != students_.end()) {
            collect(theirs->second, found);
        }
    }
    return in_order(std::move(found));
}
