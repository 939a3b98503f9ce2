/*
 * Judges hand-ins as they come and keeps, per student, the tallies and the last hand-in of each
 * kind, from which the deciding rows are made without going through all hand-ins again. The
 * constructor, add and regrade feed add_judged; decided, deciding and judged read the outcome
 * back. One mutex guards students_, judgments_ and each_hand_in_; judgment_of, keep_judgment and
 * add_judged take no lock themselves and, but for the constructor, count on the caller holding it.
 * The rows point into the batch folder passed in, which must outlive them.
 */
#include "serve/course/store/class_summary.h"

#include <algorithm>

namespace {

// The kinds in the order they decide: correct on time first.
std::size_t kind_of(const char* result, bool late) {
    // Gives 0 for correct on time, 1 for correct but late, 2 for another result on time and 3 for
    // that late: the index into last_of_kind. The std::string makes this a comparison of text, not
    // of pointers.
    return (result == std::string(result::correct) ? 0U : 2U) + (late ? 1U : 0U);
}

} // namespace

class_summary::sets_by_id class_summary::sets_of(const batch& folder) {
    sets_by_id sets;
    for (const numbered_set& set : folder.sets) {
        // Should an ID come twice, emplace keeps the first set. The pointers hold only while
        // folder.sets stays as it is.
        sets.emplace(set.params.student_id, &set);
    }
    return sets;
}

class_summary::class_summary(const batch& folder, const std::vector<submission>& so_far,
                             const grading_rule& rule)
    : each_hand_in_(rule) {
    each_hand_in_.timed = true;
    // One row per hand-in, not per student, so that judged[i] below belongs to so_far[i].
    each_hand_in_.per_student = false;
    // Judged together: each row of a submission comes in its order.
    const std::vector<graded> judged = grade_submissions(folder, so_far, each_hand_in_);
    for (std::size_t i = 0; i < so_far.size(); ++i) {
        add_judged(so_far[i], judged[i]);
    }
}

void class_summary::add(const batch& folder, const submission& sent) {
    // Judged before the lock: a page waits for no judging.
    grading_rule rule;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A hand-in numbered 0 cannot be recognised again, so it is added each time.
        if (sent.kept_as != 0 && judgment_of(sent.kept_as) != nullptr) {
            return; // read back with the others by a regrade while it was being added
        }
        // Copied, since a regrade may change it once the lock is released.
        rule = each_hand_in_;
    }
    const graded judged = grade_submissions(folder, {sent}, rule).front();
    const std::lock_guard<std::mutex> lock(mutex_);
    // Asked again, as a regrade may have read and added this hand-in while it was being judged
    // here; it would then count twice.
    if (sent.kept_as == 0 || judgment_of(sent.kept_as) == nullptr) {
        add_judged(sent, judged);
    }
}

void class_summary::regrade(const batch& folder, const grading_rule& rule,
                            const std::string& student_id,
                            const std::function<std::vector<submission>()>& theirs) {
    // `theirs` is called under this lock, so it must not call back into this object: the mutex is
    // not recursive.
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool timed = each_hand_in_.timed;
    each_hand_in_ = rule;
    each_hand_in_.timed = timed;
    each_hand_in_.per_student = false;
    // Only this student starts afresh; the others keep the tallies made under the former rule. The
    // judgments stay, and are overwritten by number below.
    students_.erase(student_id);
    // Read under the lock: a hand-in kept after the read is added after it.
    const std::vector<submission> all = theirs();
    const std::vector<graded> judged = grade_submissions(folder, all, each_hand_in_);
    for (std::size_t i = 0; i < all.size(); ++i) {
        add_judged(all[i], judged[i]);
    }
}

void class_summary::regrade(const batch& folder, const grading_rule& rule,
                            const std::string& student_id, const std::vector<submission>& theirs) {
    // The student's tallies are rebuilt from this list alone: a hand-in missing from it drops out
    // of them.
    regrade(folder, rule, student_id, [&] { return theirs; });
}

const class_summary::judgment* class_summary::judgment_of(std::int64_t number) const {
    // A binary search, which needs judgments_ sorted by number. The pointer returned may dangle
    // after the next insertion, so callers use or copy it under the lock.
    const auto at = std::lower_bound(judgments_.begin(), judgments_.end(), number,
                                     [](const std::pair<std::int64_t, judgment>& each,
                                        std::int64_t n) { return each.first < n; });
    return at == judgments_.end() || at->first != number ? nullptr : &at->second;
}

void class_summary::keep_judgment(std::int64_t number, const graded& judged) {
    // Lateness is left out: it hangs on the deadlines, which judged works out from the rule it is
    // given.
    judgment made{judged.result, judged.owner ? judged.owner->params.student_id : std::string()};
    // With 3, 5 and 9 kept, 12 is appended here, while below 7 goes in before 9 and another 5
    // replaces the first.
    if (judgments_.empty() || judgments_.back().first < number) {
        judgments_.emplace_back(number, std::move(made));
        return;
    }
    const auto at = std::lower_bound(judgments_.begin(), judgments_.end(), number,
                                     [](const std::pair<std::int64_t, judgment>& each,
                                        std::int64_t n) { return each.first < n; });
    if (at != judgments_.end() && at->first == number) {
        at->second = std::move(made);
    } else {
        judgments_.emplace(at, number, std::move(made));
    }
}

void class_summary::add_judged(const submission& sent, const graded& judged) {
    if (sent.kept_as != 0) {
        keep_judgment(sent.kept_as, judged);
    }
    student& theirs = students_[sent.student_id];
    // Threads may get here in another order than their numbers, so the fields below are compared
    // by `when` and not simply overwritten. The running count keeps two unnumbered hand-ins from
    // having equal values.
    const order when{sent.kept_as, ++added_};
    if (!theirs.last || *theirs.last < when) {
        theirs.last = when;
        theirs.seen.last_hand_in = sent.at;
    }
    if (judged.owner != nullptr) {
        const std::string& owner = judged.owner->params.student_id;
        auto& shared = theirs.shared;
        const auto found = std::find_if(shared.begin(), shared.end(),
                                        [&](const auto& each) { return each.second == owner; });
        // Each owner stands in `shared` once, at their earliest hand-in, the earliest first. With
        // B at 4 and C at 6, a hand-in numbered 3 whose owner is C moves C before B; one numbered
        // 8 changes nothing.
        if (found == shared.end() || when < found->first) {
            if (found != shared.end()) {
                shared.erase(found);
            }
            shared.insert(std::upper_bound(
                              shared.begin(), shared.end(), when,
                              [](const order& one, const auto& each) { return one < each.first; }),
                          {when, owner});
            theirs.seen.shared_password_of.clear();
            for (const auto& each : shared) {
                theirs.seen.shared_password_of.push_back(each.second);
            }
        }
    }
    // The last hand-in and the shared passwords above are noted even after closing; the counts,
    // the firsts and the kinds below are not. A hand-in without a time is never taken as closed.
    if (sent.at && each_hand_in_.times_of(sent.student_id).closed(*sent.at)) {
        return; // counts for nothing
    }
    ++theirs.seen.hand_ins;
    theirs.seen.late_hand_ins += judged.late ? 1 : 0;
    if (sent.at && (!theirs.first || when < *theirs.first)) {
        theirs.first = when;
        theirs.seen.first_hand_in = sent.at;
    }
    if (sent.at && judged.result == std::string(result::correct) &&
        (!theirs.first_correct || when < *theirs.first_correct)) {
        theirs.first_correct = when;
        theirs.seen.first_correct = sent.at;
    }
    // After a wrong 3, late correct 5 and 8 and a wrong 9, the wrong ones on time, slot 1 holds 8
    // and slot 2 holds 9.
    std::optional<kept>& last = theirs.last_of_kind[kind_of(judged.result, judged.late)];
    if (!last || last->when < when) {
        last = kept{when,
                    {sent, judged.result,
                     judged.owner ? judged.owner->params.student_id : std::string(), judged.late}};
    }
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

// Sorting is needed because collect goes by student and kind, not by time. The list is taken by
// value so that the hand-ins can be moved out of it.
std::vector<submission> class_summary::in_order(std::vector<kept> found) {
    std::sort(found.begin(), found.end(),
              [](const kept& one, const kept& other) { return one.when < other.when; });
    std::vector<submission> sent;
    for (kept& each : found) {
        sent.push_back(std::move(each.hand_in.sent));
    }
    return sent;
}

// One hand-in at most per student and kind, copied under the lock and sorted after it is released.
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

graded class_summary::row_of(const judged_hand_in& hand_in, const numbered_set* set,
                             const sets_by_id& sets) {
    graded row;
    row.student_id = hand_in.sent.student_id;
    row.set = set;
    row.result = hand_in.result;
    // A judgment keeps the owner's ID, not a pointer, so it is looked up in the batch given now;
    // an ID not found there leaves the row without an owner.
    const auto owner = hand_in.owner.empty() ? sets.end() : sets.find(hand_in.owner);
    row.owner = owner == sets.end() ? nullptr : owner->second;
    row.answer = hand_in.sent.answer;
    row.answers = 1;
    row.at = hand_in.sent.at;
    row.late = hand_in.late;
    note_shared(row.shared_password_of, row);
    return row;
}

// Gives a row for each set in the batch's order, also for a student who handed in nothing, then
// the rows of IDs not in the batch, by order of hand-in. `only` narrows both parts to one ID.
std::vector<graded> class_summary::decided(const batch& folder,
                                           const std::optional<std::string>& only) const {
    const sets_by_id sets = sets_of(folder);
    std::vector<graded> rows;
    std::vector<kept> elsewhere; // of IDs not in the batch
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const numbered_set& set : folder.sets) {
        if (only && set.params.student_id != *only) {
            continue;
        }
        graded row;
        row.student_id = set.params.student_id;
        row.set = &set;
        const auto theirs = students_.find(set.params.student_id);
        if (theirs != students_.end()) {
            // The best kind decides; of it, the last.
            for (const std::optional<kept>& each : theirs->second.last_of_kind) {
                if (each) {
                    row = row_of(each->hand_in, &set, sets);
                    break;
                }
            }
            // These replace what row_of filled in from the one hand-in. A student whose hand-ins
            // all came after closing has 0 answers here and no deciding hand-in.
            row.answers = theirs->second.seen.hand_ins;
            row.shared_password_of = theirs->second.seen.shared_password_of;
        }
        rows.push_back(std::move(row));
    }
    for (const auto& [student_id, theirs] : students_) {
        if ((!only || student_id == *only) && sets.count(student_id) == 0) {
            collect(theirs, elsewhere);
        }
    }
    std::sort(elsewhere.begin(), elsewhere.end(),
              [](const kept& one, const kept& other) { return one.when < other.when; });
    // No best kind is picked here: an ID outside the batch gets a row for each kind it has.
    for (const kept& each : elsewhere) {
        rows.push_back(row_of(each.hand_in, nullptr, sets));
    }
    return rows;
}

std::vector<graded> class_summary::judged(const batch& folder, const std::vector<submission>& sent,
                                          const grading_rule& rule) const {
    const sets_by_id sets = sets_of(folder);
    std::vector<graded> rows;
    for (const submission& each : sent) {
        rows.push_back(judged(folder, sets, each, rule));
    }
    return rows;
}

graded class_summary::judged(const batch& folder, const sets_by_id& sets, const submission& sent,
                             const grading_rule& rule) const {
    std::optional<judgment> found_judgment;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const judgment* found = sent.kept_as != 0 ? judgment_of(sent.kept_as) : nullptr) {
            found_judgment = *found;
        }
    }
    // Unnumbered, or not added yet: judged in full, with the lock already released.
    if (!found_judgment) {
        return grade_submissions(folder, {sent}, rule).front();
    }
    const auto set = sets.find(sent.student_id);
    // Taken from the caller's rule, so changed deadlines show without judging the answer again. A
    // hand-in without a time is not late.
    const bool late = sent.at && rule.times_of(sent.student_id).late(*sent.at);
    return row_of({sent, found_judgment->result, found_judgment->owner, late},
                  set == sets.end() ? nullptr : set->second, sets);
}
