#pragma once

#include "serve/course/store/record.h"
#include "serve/sqlite/sqlite.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// A signed-in browser: a student's (student_id) or the instructor's (empty).
struct session {
    std::string student_id;
    std::string credential_digest; // of the code or token it signed in with
    std::string form_token;        // in each form, against forged requests
};

// One hand-in as its student sees it afterwards.
struct kept_hand_in {
    unix_seconds at;
    bool correct;
};

// The course's database, open for the live server; safe to use from many
// threads. Each hand-in is committed to the disk (WAL, synchronous=FULL)
// before add_hand_in returns; hand-ins that arrive together are committed
// together, in one flush to the disk, and reads go through a connection of
// their own, which a flush does not hold up. Throws refusal naming the file,
// also for a hand-in when the file is no longer the one at its path (removed
// or replaced under the server), which found_moved() then tells.
class course_store {
  public:
    // Hand-ins and sign-ins are stamped with `now`.
    explicit course_store(const std::filesystem::path& file, clock_reading now = &seconds_now);
    course_store(const course_store&) = delete;
    course_store& operator=(const course_store&) = delete;
    ~course_store();

    // Returns it as kept: with the time it came and its number. `address`
    // is whence it came, for the record.
    submission add_hand_in(const std::string& student_id, const std::string& answer, bool correct,
                           const std::string& address);
    // Whether a hand-in found the database moved away from its path.
    bool found_moved() const {
        return moved_;
    }
    std::vector<kept_hand_in> hand_ins_of(const std::string& student_id);
    // The same, with their answers, as grading reads them.
    std::vector<submission> submissions_of(const std::string& student_id);
    std::vector<submission> hand_ins();

    course_settings settings();
    // The settings but the extensions, which keep_extension keeps.
    void keep_settings(const course_settings& kept);
    // As kept now, also by another process (serve --extend).
    std::map<std::string, extension> extensions();
    void keep_extension(const std::string& student_id, const std::optional<extension>& granted);

    // Records a student's first download; later ones cost nothing, also
    // after a restart.
    void note_download(const std::string& student_id, const std::string& address);
    // The first download of each student who has one, by student ID: kept
    // in memory.
    std::map<std::string, unix_seconds> first_downloads();

    // Sessions, found by the digest of their cookie, until `expires` (Unix
    // time). A new session ends its student's oldest beyond
    // sessions_per_student, so that no code can fill the disk. They are
    // kept in memory too, where session_of finds them: looking one up costs
    // no read of the disk, whatever cookies a stranger sends. A student's
    // sign-in is recorded, from `address`, with their last
    // sign_ins_kept_per_student.
    void add_session(const std::string& cookie_digest, const session& signed_in,
                     std::int64_t expires, const std::string& address);
    std::optional<session> session_of(const std::string& cookie_digest, std::int64_t now);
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
    void end_session(const std::string& cookie_digest);

    // What happened, for an academic-integrity case: each hand-in (with its
    // answer, for judging), each first download and each sign-in kept,
    // failed or not, with the address it came from; each given to `each`
    // in turn, by their time, then their kind, then the order they were
    // kept in, read from the database as they are given: what is held at
    // once is one event, whatever the term holds. `each` returning false
    // stops the reading (the instructor's download has gone).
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
    void record(const std::function<bool(const recorded&)>& each);

  private:
    struct waiting_hand_in;
    void note_sign_in(const std::string& student_id, const std::string& address,
                      const char* outcome);
    void store_session(const std::string& cookie_digest, const session& signed_in,
                       std::int64_t expires);
    struct kept_session {
        session signed_in;
        std::int64_t expires;
        std::uint64_t order; // of making
    };
    std::mutex sessions_mutex_;
    std::map<std::string, kept_session> sessions_;
    std::uint64_t sessions_made_ = 0;

    void commit(const std::vector<waiting_hand_in*>& group);

    std::filesystem::path file_;
    clock_reading now_;
    std::atomic<bool> moved_{false};
    std::mutex downloaded_mutex_;
    std::map<std::string, unix_seconds> first_downloads_;
    std::mutex write_mutex_;
    database_handle writer_;
    std::mutex read_mutex_;
    // Opened once the writer has laid out the tables.
    database_handle reader_{nullptr, sqlite3_close};

    std::mutex waiting_mutex_;
    std::condition_variable committed_;
    std::vector<waiting_hand_in*> waiting_;
    bool committing_ = false;
};
