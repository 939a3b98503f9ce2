#pragma once

#include "grading/grades.h"
#include "serve/course/store/database.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One hand-in as its student sees it afterwards.
struct kept_hand_in {
    unix_seconds at;
    bool correct;
};

// The hand-ins in the course's database; safe to use from many threads.
// Each is committed to the disk (WAL, synchronous=FULL) before add returns;
// hand-ins that arrive together are committed together, in one flush to the
// disk. Throws refusal naming the file, also when the file is no longer the
// one at its path (removed or replaced under the server), which found_moved()
// then tells.
class hand_in_writer {
  public:
    explicit hand_in_writer(course_database& database) : database_(database) {}
    hand_in_writer(const hand_in_writer&) = delete;
    hand_in_writer& operator=(const hand_in_writer&) = delete;

    // Returns it as kept: with the time it came and its number. `address`
    // is whence it came, for the record.
    submission add(const std::string& student_id, const std::string& answer, bool correct,
                   const std::string& address);
    // Whether a hand-in found the database moved away from its path.
    bool found_moved() const {
        return moved_;
    }
    std::vector<kept_hand_in> of(const std::string& student_id);
    // The same, with their answers, as grading reads them.
    std::vector<submission> submissions_of(const std::string& student_id);
    std::vector<submission> all();

  private:
    struct waiting_hand_in;
    void commit(const std::vector<waiting_hand_in*>& group);

    course_database& database_;
    std::atomic<bool> moved_{false};
    std::mutex waiting_mutex_;
    std::condition_variable committed_;
    std::vector<waiting_hand_in*> waiting_;
    bool committing_ = false;
};
