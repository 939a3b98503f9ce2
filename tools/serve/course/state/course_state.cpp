/*
 * Builds the parts of a course's state over one store and one summary, and carries a changed
 * extension through them. The term reports whose times changed, the summary regrades just those
 * students from their stored hand-ins, and the LMS is then told if the caller wants it. Asking for
 * points runs the same steps first, so that they rest on current closing times.
 */
#include "serve/course/state/course_state.h"

#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

course_state::course_state(const batch& folder, bool secure, const course_settings& settings,
                           const std::string& public_url, lms_for_course& lms, clock_reading now)
    : dir_(folder.dir), now_(std::move(now)), lms_(lms), batch_(folder),
      store_(folder.dir / course_database_file, now_, settings.limits),
      summary_(folder, store_.hand_ins().all(),
               [&] {
                   // The summary is built before term_, so its first rule is put together here
                   // from the course's times and the stored extensions, not asked of the term.
                   grading_rule each;
                   each.times = settings.times;
                   each.extend(store_.settings().extensions());
                   return each;
               }()),
      term_(folder.dir, settings, store_.settings()),
      sign_ins_(folder.dir, secure, settings.limits, batch_, store_.sessions(), store_.record(),
                now_),
      points_(lms, batch_, term_, summary_),
      hand_ins_(settings.limits, store_.hand_ins(), summary_, batch_, points_),
      asked_in_frames_(settings.limits.framed_action_lifetime_seconds) {
    name_the_course(term_.title());
    place_the_site(public_url);
}

std::map<std::string, std::string> course_state::points_at(unix_seconds now) {
    // Also an extension serve --extend gave, before any student's points
    // are decided: no 0 for a student whose own closing time has not come.
    take_up_extensions(false);
    return points_.points_at(now);
}

void course_state::take_up_extensions(bool poke) {
    const std::vector<std::string> changed = term_.take_up();
    if (changed.empty()) {
        return;
    }
    const grading_rule each_hand_in = term_.rule(false);
    // One batch and one rule serve the whole loop, so a batch replaced meanwhile does not split
    // it.
    const std::shared_ptr<const batch> folder = batch_.current();
    for (const std::string& student_id : changed) {
        summary_.regrade(*folder, each_hand_in, student_id,
                         [&] { return store_.hand_ins().submissions_of(student_id); });
    }
    // points_at passes false, as the points it goes on to return already count the change.
    if (poke) {
        points_.changed(); // an extension changes points
    }
}

void course_state::extend(const std::string& student_id, const std::optional<extension>& granted) {
    term_.grant(student_id, granted);
    take_up_extensions();
}
