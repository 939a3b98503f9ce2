#include "serve/lti/score_sender.h"

#include "serve/site/log.h"

#include <chrono>
#include <set>

namespace {

// The course's time in milliseconds: its clock's second, and the system's
// millisecond within it.
std::int64_t milliseconds_at(unix_seconds now) {
    const auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return now * 1000 + system % 1000;
}

// The LMS courses each platform's user launched from and was signed in,
// whose line items alone their points go to: a course they never launched
// from may not have them as a member (an LMS refuses their score there), or
// would show their points where they are not in the course.
class launched_courses {
  public:
    explicit launched_courses(const std::vector<lti_user_context>& kept) {
        for (const lti_user_context& each : kept) {
            courses_.insert(each.issuer + '\n' + each.client_id + '\n' + each.subject + '\n' +
                            each.context_id);
            users_.insert(each.issuer + '\n' + each.subject);
        }
    }
    // Whether the points of `binding` go to `item`, of its own LMS.
    bool points_go_to(const lti_binding& binding, const lti_line_item& item) const {
        // A user bound before their courses were kept, whom no gradebook
        // took points of yet: sent to every course of their LMS as before,
        // so that no score that went out stops, until their next launch.
        return users_.count(binding.issuer + '\n' + binding.subject) == 0 ||
               courses_.count(item.issuer + '\n' + item.client_id + '\n' + binding.subject + '\n' +
                              item.context_id) != 0;
    }

  private:
    std::set<std::string> courses_; // issuer, client ID, subject, context ID
    std::set<std::string> users_;   // issuer, subject
};

} // namespace

score_sender::score_sender(lti_store& store, platform_list platforms, course_for_lms& served,
                           score_poster poster, clock_reading now,
                           const std::atomic<bool>& given_up, const lti_limits& limits)
    : store_(store), platforms_(std::move(platforms)), course_(served), poster_(std::move(poster)),
      now_(std::move(now)), given_up_(given_up), limits_(limits) {}

score_sender::~score_sender() {
    stop();
}

void score_sender::start() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || stopping_) {
        return;
    }
    poked_ = true; // those that waited when the server stopped
    thread_ = std::thread([this] { run(); });
}

void score_sender::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, limits_.score_interval, [this] { return stopping_ || poked_; });
        poked_ = false;
        if (stopping_) {
            break;
        }
        lock.unlock();
        try {
            turn();
        } catch (...) {
            log_failure(std::current_exception()); // tried again at the next turn
        }
        lock.lock();
    }
}

void score_sender::poke() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

void score_sender::stop() {
    std::thread ending;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) {
        ending.join();
    }
}

std::int64_t score_sender::retry_after(std::int64_t attempts) const {
    std::int64_t wait = limits_.first_score_retry_seconds;
    for (std::int64_t i = 1; i < attempts && wait < limits_.last_score_retry_seconds; ++i) {
        wait *= 2;
    }
    return std::min(wait, limits_.last_score_retry_seconds);
}

void score_sender::turn() {
    const std::lock_guard<std::mutex> one_turn(turn_mutex_);
    // Those of connected courses: one kept before line items were kept
    // with their course (an empty context_id) is none, and is sent nothing,
    // as before.
    const std::vector<lti_line_item> items = store_.line_items();
    const auto bound = store_.bindings();
    if (items.empty() || bound.empty()) {
        return;
    }
    const launched_courses launched(store_.user_contexts());
    const std::vector<lti_platform> platforms = platforms_();
    const unix_seconds now = now_();
    // Each student's points; none while they have no answer and may still
    // hand in, as the gradebook's empty cell.
    const std::map<std::string, std::string> points = course_.points(now);
    std::map<std::string, lti_score> kept;
    for (lti_score& score : store_.scores()) {
        kept[score.issuer + '\n' + score.client_id + '\n' + score.subject + '\n' + score.lineitem] =
            std::move(score);
    }
    for (const auto& [binding, student_id] : bound) {
        const auto given = points.find(student_id);
        // No points where some were sent: they are withdrawn (an extension
        // opened the hand-ins again to a student given 0 at the closing time).
        const std::string wanted = given == points.end() ? "" : given->second;
        for (const lti_line_item& item : items) {
            if (given_up_) {
                return; // the rest waits for the next start
            }
            const lti_platform* const platform =
                platform_of(platforms, item.issuer, item.client_id);
            if (item.issuer != binding.issuer || platform == nullptr) {
                continue;
            }
            const std::string key =
                item.issuer + '\n' + item.client_id + '\n' + binding.subject + '\n' + item.lineitem;
            const auto found = kept.find(key);
            if (!launched.points_go_to(binding, item)) {
                // Points this line item took once stay, withdrawn by no one:
                // the LMS took them, so the user is on its gradebook. Those
                // it never took leave the outbox, whose state the class page
                // shows.
                if (found != kept.end() && found->second.last_timestamp_ms == 0) {
                    store_.let_go_of_score(found->second);
                }
                continue;
            }
            if (found == kept.end() && wanted.empty()) {
                continue; // none sent, none to send
            }
            lti_score score;
            if (found != kept.end()) {
                score = found->second;
            }
            if (found != kept.end() && score.given == wanted &&
                (score.state == score_state::sent || score.state == score_state::refused)) {
                continue; // sent once, or given up: nothing changed
            }
            if (found == kept.end() || score.given != wanted) {
                const std::int64_t last_timestamp_ms = score.last_timestamp_ms;
                score = {};
                score.issuer = item.issuer;
                score.client_id = item.client_id;
                score.subject = binding.subject;
                score.lineitem = item.lineitem;
                score.student_id = student_id;
                score.given = wanted;
                score.state = score_state::waiting;
                score.next_try = now;
                score.last_timestamp_ms = last_timestamp_ms;
            }
            if (score.next_try > now) {
                continue;
            }
            // Each score of a student later than the last, also when the
            // clock goes back: an LMS keeps the latest, and refuses one
            // not later than it.
            const std::int64_t stamp =
                std::max(milliseconds_at(now_()), score.last_timestamp_ms + 1);
            const score_poster::outcome posted =
                poster_.post(*platform, item.lineitem, binding.subject, score.given,
                             score_timestamp(stamp), now);
            if (posted.taken) {
                score.state = score_state::sent;
                score.reason = "";
                score.attempts = 0;
                score.last_timestamp_ms = stamp;
            } else if (given_up_) {
                // Given up by the stop, not by the LMS: sent after the
                // next start, at no cost of a try.
                store_.keep_score(score);
                return;
            } else {
                score.attempts += 1;
                score.reason = posted.why;
                score.next_try = now + retry_after(score.attempts);
                if (posted.refused && score.attempts >= limits_.score_refusals) {
                    score.state = score_state::refused;
                    log_line("a score the LMS refused " + std::to_string(score.attempts) +
                             " times is given up: " + posted.why);
                } else {
                    score.state = score_state::failing;
                    log_line("a score for the LMS waits: " + posted.why);
                }
            }
            store_.keep_score(score);
        }
    }
}
