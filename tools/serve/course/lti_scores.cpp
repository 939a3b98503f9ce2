// The course's points, sent back to the LMSs it is launched from: each bound
// student's, to each line item of their platform, when they change.
#include "serve/course/course.h"

#include "serve/log.h"

#include <chrono>

namespace {

// Wall-clock time in milliseconds since the epoch. This clock can be set back while the server
// runs, so send_scores does not rely on it alone for the order of its timestamps.
std::int64_t millinow_() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The wait doubles with each failure after the first: 1 attempt gives the first wait, 2 twice
// that, 3 four times, up to the cap. The loop stops once the cap is reached, so a large count of
// attempts cannot overflow the product; the final min trims the last doubling.
std::int64_t retry_after(std::int64_t attempts) {
    std::int64_t wait = limits::first_score_retry_seconds;
    for (std::int64_t i = 1; i < attempts && wait < limits::last_score_retry_seconds; ++i) {
        wait *= 2;
    }
    return std::min(wait, limits::last_score_retry_seconds);
}

} // namespace

// One pass: works out each student's points as of now, compares them with the scores kept in the
// database, and posts those that are new, changed or due for another try. The outcome of each post
// goes back to the database, so the next pass carries on from there.
void course::send_scores() {
    const std::vector<lti_line_item> items = database_.line_items();
    const auto bound = database_.bindings();
    if (items.empty() || bound.empty()) {
        return;
    }
    const std::vector<lti_platform> platforms = database_.platforms();
    const std::shared_ptr<const batch> folder = batch_.now();
    const grading_rule per_student = rule(true);
    // One moment for the whole pass: closing times and retries are judged against the same value.
    const unix_seconds now = now_();
    // Each student's points; none while they have no answer and may still
    // hand in, as the gradebook's empty cell.
    std::map<std::string, std::string> points;
    for (const graded& row : decided(*folder)) {
        if (row.set != nullptr &&
            (row.answers > 0 || per_student.times_of(row.student_id).closed(now))) {
            points[row.student_id] = points_of(row, per_student);
        }
    }
    std::map<std::string, lti_score> kept;
    for (lti_score& score : database_.scores()) {
        // std::move is just a cast here; the fields are moved from inside the assignment, after
        // the key has been joined from them. The lookup key below must join the same four fields
        // in the same order.
        kept[score.issuer + '\n' + score.client_id + '\n' + score.subject + '\n' + score.lineitem] =
            std::move(score);
    }
    for (const auto& [binding, student_id] : bound) {
        const auto given = points.find(student_id);
        if (given == points.end()) {
            continue;
        }
        for (const lti_line_item& item : items) {
            const auto platform =
                std::find_if(platforms.begin(), platforms.end(), [&](const lti_platform& each) {
                    return each.issuer == item.issuer && each.client_id == item.client_id;
                });
            if (item.issuer != binding.issuer || platform == platforms.end()) {
                continue;
            }
            const std::string key =
                item.issuer + '\n' + item.client_id + '\n' + binding.subject + '\n' + item.lineitem;
            const auto found = kept.find(key);
            lti_score score = found != kept.end() ? found->second : lti_score{item.issuer,
                                                                              item.client_id,
                                                                              binding.subject,
                                                                              item.lineitem,
                                                                              student_id,
                                                                              "",
                                                                              "",
                                                                              "",
                                                                              0,
                                                                              0,
                                                                              0};
            if (found != kept.end() && score.given == given->second && score.state == "sent") {
                continue; // sent once: nothing changed
            }
            // New points start afresh, with no attempts and due now, so they do not sit out the
            // wait earned by the old ones: a score failing at 7 that becomes 8 is tried in this
            // pass. last_timestamp_ms is carried over, since the stamps must keep rising across
            // values.
            if (score.given != given->second || score.state == "sent") {
                score = {item.issuer,
                         item.client_id,
                         binding.subject,
                         item.lineitem,
                         student_id,
                         given->second,
                         "waiting",
                         "",
                         0,
                         now,
                         score.last_timestamp_ms};
            }
            if (score.next_try > now) {
                continue;
            }
            // Each score of a student later than the last: an LMS keeps the latest.
            const std::int64_t stamp = std::max(millinow_(), score.last_timestamp_ms + 1);
            const std::string refused = scores_.post(*platform, item.lineitem, binding.subject,
                                                     score.given, score_timestamp(stamp), now);
            if (refused.empty()) {
                score.state = "sent";
                score.reason = "";
                score.attempts = 0;
                score.last_timestamp_ms = stamp;
            } else {
                score.state = "failing";
                score.reason = refused;
                score.attempts += 1;
                // attempts is already raised here, so the first failure gets the first wait.
                score.next_try = now + retry_after(score.attempts);
                log_line("a score for the LMS waits: " + refused);
            }
            database_.keep_score(score);
        }
    }
}
