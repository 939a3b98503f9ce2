#pragma once

#include "batch/batch.h"
#include "grading/grades.h"
#include "serve/course/guards/asked_in_a_frame.h"
#include "serve/course/guards/shown_once.h"
#include "serve/course/state/hand_ins.h"
#include "serve/course/state/lms_points.h"
#include "serve/course/state/sign_ins.h"
#include "serve/course/state/term.h"
#include "serve/course/store/class_summary.h"
#include "serve/course/store/live_batch.h"
#include "serve/course/store/store.h"
#include "serve/site/site.h"
#include "serve/web/lms_for_course.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The state of the term, which the student's routes and the instructor's
// share and neither owns alone: the batch as it is now, the store, the
// summary of hand-ins, and the parts over them, each a class of its own
// (signing in, the term, the hand-ins, the LMS's points); and the few steps
// that take more than one of them.
class course_state {
  public:
    course_state(const batch& folder, bool secure, const course_settings& settings,
                 const std::string& public_url, lms_for_course& lms, clock_reading now);
    course_state(const course_state&) = delete;
    course_state& operator=(const course_state&) = delete;

    using signed_in_student = course_sign_ins::signed_in_student;
    using code_check = course_sign_ins::code_check;

    course_sign_ins& sign_ins() {
        return sign_ins_;
    }
    const course_sign_ins& sign_ins() const {
        return sign_ins_;
    }
    course_term& term() {
        return term_;
    }
    const course_term& term() const {
        return term_;
    }
    course_hand_ins& hand_ins() {
        return hand_ins_;
    }
    lms_points& points() {
        return points_;
    }
    lms_for_course& lms() {
        return lms_;
    }
    class_summary& summary() {
        return summary_;
    }
    term_record& record() {
        return store_.record();
    }
    // The instructor's notices, each shown once, and their actions asked
    // for inside a frame, to confirm.
    shown_once& notices() {
        return notices_;
    }
    asked_in_a_frame& asked_in_frames() {
        return asked_in_frames_;
    }

    // The batch as it is now, and the set of `student_id` in it.
    std::shared_ptr<const batch> students() {
        return batch_.current();
    }
    std::optional<numbered_set> set_of(const std::string& student_id) {
        return batch_.set_of(student_id);
    }
    const std::filesystem::path& dir() const {
        return dir_;
    }
    unix_seconds now() const {
        return now_();
    }
    // Whether a hand-in found the database moved away from its path.
    bool database_moved() const {
        return store_.hand_ins().found_moved();
    }

    // Extensions granted or taken back since the last look, also by
    // serve --extend, applied to the summary; each request that shows or
    // takes hand-ins looks first, and so does each turn of the scores.
    // `poke`: the scores are sent again where one changed.
    void take_up_extensions(bool poke = true);
    // Keeps `student_id`'s own times, or takes them back with none, and
    // takes them up.
    void extend(const std::string& student_id, const std::optional<extension>& granted);
    // Each student's points at `now`, by student ID, as the LMS's gradebook
    // takes them (see lms_points); extensions given since the last look
    // count.
    std::map<std::string, std::string> points_at(unix_seconds now);

  private:
    std::filesystem::path dir_;
    clock_reading now_;
    lms_for_course& lms_;
    live_batch batch_;
    course_store store_;
    class_summary summary_;
    course_term term_;
    course_sign_ins sign_ins_;
    lms_points points_;
    course_hand_ins hand_ins_;
    shown_once notices_;               // of the instructor's actions
    asked_in_a_frame asked_in_frames_; // the instructor's actions, to confirm
};
