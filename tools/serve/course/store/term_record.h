#pragma once

#include "grading/grades.h"
#include "serve/course/base/limits.h"
#include "serve/course/store/database.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The record of the term in the course's database, for an academic-integrity
// case: each sign-in and failed sign-in with the address it came from, and
// each student's first download; read back with the hand-ins. Safe to use
// from many threads; throws refusal naming the file.
class term_record {
  public:
    term_record(course_database& database, const course_limits& limits);
    term_record(const term_record&) = delete;
    term_record& operator=(const term_record&) = delete;

    // Records a student's sign-in from `address`, with their last
    // sign_ins_kept_per_student.
    void note_sign_in(const std::string& student_id, const std::string& address);
    // Records a failed sign-in as `student_id` from `address`: a student's
    // last sign_ins_kept_per_student failures are kept, apart from their
    // sign-ins; of IDs not `in_batch`, the last as many of them all.
    void note_failed_sign_in(const std::string& student_id, const std::string& address,
                             bool in_batch);
    // Those of `student_id` since `since`, newest first.
    struct failed_sign_in {
        unix_seconds at;
        std::string address;
    };
    std::vector<failed_sign_in> failed_sign_ins_of(const std::string& student_id,
                                                   unix_seconds since);

    // Records a student's first download; later ones cost nothing, also
    // after a restart.
    void note_download(const std::string& student_id, const std::string& address);
    // The first download of each student who has one, by student ID: kept
    // in memory.
    std::map<std::string, unix_seconds> first_downloads();

    // What happened: each hand-in (with its answer, for judging), each
    // first download and each sign-in kept, failed or not, with the address
    // it came from; each given to `each` in turn, by their time, then their
    // kind, then the order they were kept in, read from the database as
    // they are given: what is held at once is one event, whatever the term
    // holds. `each` returning false stops the reading (the instructor's
    // download has gone).
    struct recorded {
        enum class kind {
            failed_sign_in,
            sign_in,
            first_download,
            hand_in
        } what;          // this order within a second
        submission sent; // its answer empty but for a hand-in
        std::string address;
    };
    void read(const std::function<bool(const recorded&)>& each);

  private:
    // Keeps a sign-in of `outcome` and, of those of the same outcome, the
    // last kept_ of `student_id`'s, or of all when `of_all`.
    void note(sqlite3* writer, const std::string& student_id, const std::string& address,
              const char* outcome, bool of_all);

    course_database& database_;
    std::int64_t kept_;
    std::mutex downloaded_mutex_;
    std::map<std::string, unix_seconds> first_downloads_;
};
