#pragma once

#include "base/course_time.h"
#include "serve/lti/course_for_lms.h"
#include "serve/lti/limits.h"
#include "serve/lti/scores.h"
#include "serve/lti/store.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The course's points, sent back to the LMSs it is launched from: each
// bound student's, to each line item of the LMS courses they launched from
// and were signed in, where they changed, and those whose next try has
// come. On a thread of its own, every score_interval and when poked, from
// its start to its stop; or on the caller's (a test's, which sets the
// clock), one turn at a time.
class score_sender {
  public:
    // The LMSs registered: the batch's own, or its site's.
    using platform_list = std::function<std::vector<lti_platform>()>;

    // `given_up`: set at the stop, and the score under way with it, which
    // is sent after the next start, whatever the LMS does meanwhile.
    score_sender(lti_store& store, platform_list platforms, course_for_lms& served,
                 score_poster poster, clock_reading now, const std::atomic<bool>& given_up,
                 const lti_limits& limits);
    score_sender(const score_sender&) = delete;
    score_sender& operator=(const score_sender&) = delete;
    ~score_sender();

    // The thread begins, and looks at once at those that waited when the
    // server stopped: once the course it reads the points of is made.
    void start();
    // One turn, on the caller's thread.
    void turn();
    // A student's points may have changed: a turn soon.
    void poke();
    // The turn under way ends, and the thread with it; waits for it.
    void stop();

  private:
    void run();
    std::int64_t retry_after(std::int64_t attempts) const;

    lti_store& store_;
    platform_list platforms_;
    course_for_lms& course_;
    score_poster poster_;
    clock_reading now_;
    const std::atomic<bool>& given_up_;
    const lti_limits limits_;
    std::mutex turn_mutex_; // one turn at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    bool poked_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
