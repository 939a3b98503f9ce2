#pragma once

#include "grading/grades.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The course server's record in the batch folder: each hand-in, each
// student's downloads and the sessions signed in, in one SQLite database,
// so that a restart or a power cut loses none of what a student was shown.
inline constexpr std::string_view course_database_file = "course.sqlite";

// Whether `file` is an SQLite database (by its first bytes), not a CSV file.
bool is_course_database(const std::string& file);

// What the course server set for the course: kept in its database, so that
// a restart and grade apply the same.
struct course_settings {
    deadlines times;
    std::string title; // empty: the batch folder's name
};

// The database `file` as grade reads it: the hand-ins in the order they
// came, and the deadlines the server kept. Throws refusal naming the file.
struct course_record {
    std::vector<submission> hand_ins;
    deadlines times;
};
course_record read_course_record(const std::string& file);

// The settings kept in the database `file`; none when there is no file yet.
course_settings kept_course_settings(const std::string& file);

// A signed-in browser: a student's (student_id) or the instructor's (empty).
struct session {
    std::string student_id;
    std::string credential_digest; // of the code or token it signed in with
    std::string form_token;        // in each form, against forged requests
};

// One hand-in as its student sees it afterwards.
struct hand_in {
    unix_seconds at;
    bool correct;
};

// The database, open for the server; safe to use from many threads. Each
// hand-in is committed to the disk (WAL, synchronous=FULL) before
// add_hand_in returns; hand-ins that arrive together are committed together,
// in one flush to the disk, and reads go through a connection of their own,
// which a flush does not hold up. Throws refusal naming the file, also
// for a hand-in when the file is no longer the one at its path (removed or
// replaced under the server), which found_moved() then tells.
class course_database {
  public:
    explicit course_database(const std::filesystem::path& file);
    course_database(const course_database&) = delete;
    course_database& operator=(const course_database&) = delete;
    ~course_database();

    void add_hand_in(const std::string& student_id, const std::string& answer, bool correct);
    // Whether a hand-in found the database moved away from its path.
    bool found_moved() const {
        return moved_;
    }
    std::vector<hand_in> hand_ins_of(const std::string& student_id);
    std::vector<submission> hand_ins();

    course_settings settings();
    void keep_settings(const course_settings& kept);

    // Records a student's first download; later ones cost nothing.
    void note_download(const std::string& student_id);
    // The first download of each student who has one, by student ID.
    std::map<std::string, unix_seconds> first_downloads();

    // Sessions, found by the digest of their cookie, until `expires` (Unix
    // time). A new session ends its student's oldest beyond
    // sessions_per_student, so that no code can fill the disk. They are
    // kept in memory too, where session_of finds them: looking one up costs
    // no read of the disk, whatever cookies a stranger sends.
    void add_session(const std::string& cookie_digest, const session& signed_in,
                     std::int64_t expires);
    std::optional<session> session_of(const std::string& cookie_digest, std::int64_t now);
    void end_session(const std::string& cookie_digest);

  private:
    struct waiting_hand_in;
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
    std::atomic<bool> moved_{false};
    std::mutex downloaded_mutex_;
    std::set<std::string> downloaded_;
    std::mutex write_mutex_;
    sqlite3* writer_ = nullptr;
    std::mutex read_mutex_;
    sqlite3* reader_ = nullptr;

    std::mutex waiting_mutex_;
    std::condition_variable committed_;
    std::vector<waiting_hand_in*> waiting_;
    bool committing_ = false;
};

// How long a sign-in lasts: a school day.
inline constexpr std::int64_t session_lifetime_seconds = 12 * 60 * 60;
// The sessions a student keeps: a phone, a laptop, a lab computer or two.
inline constexpr std::int64_t sessions_per_student = 5;
// The hand-ins a student may make in a while: room to fix typos, none to
// try the passwords of a whole class.
inline constexpr std::size_t hand_ins_per_window = 20;
inline constexpr int hand_in_window_minutes = 10;
