#pragma once

#include "serve/course/base/limits.h"
#include "serve/course/state/lms_points.h"
#include "serve/course/store/class_summary.h"
#include "serve/course/store/hand_in_writer.h"
#include "serve/course/store/live_batch.h"
#include "serve/web/rate_limit.h"

#include <cstddef>
#include <string>
#include <vector>

// The students' hand-ins: the limit on how many a student makes in a
// while, each kept on the disk, then counted in the summary and told to the
// LMS.
class course_hand_ins {
  public:
    course_hand_ins(const course_limits& limits, hand_in_writer& writer, class_summary& summary,
                    live_batch& students, lms_points& points)
        : writer_(writer), summary_(summary), students_(students), points_(points),
          per_student_(limits.hand_ins_per_window, limits.hand_in_window) {}
    course_hand_ins(const course_hand_ins&) = delete;
    course_hand_ins& operator=(const course_hand_ins&) = delete;

    std::vector<kept_hand_in> of(const std::string& student_id) {
        return writer_.of(student_id);
    }
    std::vector<submission> submissions_of(const std::string& student_id) {
        return writer_.submissions_of(student_id);
    }
    // The hand-ins `student_id` may make now before the limit.
    std::size_t left(const std::string& student_id) {
        return per_student_.left(student_id);
    }
    // Takes a turn of `student_id`'s, before the commit, so that hand-ins
    // sent together cannot all pass: 0, or how long they must wait for one.
    long long take_turn(const std::string& student_id) {
        return per_student_.take(student_id);
    }
    // Keeps the hand-in, on the disk before it returns, in the turn taken;
    // one not kept costs no turn, and throws what the store threw.
    submission keep(const std::string& student_id, const std::string& answer, bool correct,
                    const std::string& address);

  private:
    hand_in_writer& writer_;
    class_summary& summary_;
    live_batch& students_;
    lms_points& points_;
    rate_limit per_student_;
};
