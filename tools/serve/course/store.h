#pragma once

#include "serve/course/lti/class_list.h"
#include "serve/course/lti/connected_courses.h"
#include "serve/course/lti/platforms.h"
#include "serve/course/record.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

// A signed-in browser: a student's (student_id) or the instructor's (empty).
struct session {
    std::string student_id;
    std::string credential_digest; // of the code or token it signed in with
    std::string form_token;        // in each form, against forged requests
};

// A platform's user bound to a student of the batch, by LTI launches.
struct lti_binding {
    std::string issuer;
    std::string subject;
    unix_seconds bound_at;
};

// How a platform's user came to be bound to a student: by the student's
// access code, or by what the LMS claims (its ID number or e-mail), which
// a platform that locks them is trusted for.
enum class binding_kind { by_code, by_claim };
// A binding as it was made, kept when it is replaced: a student bound to
// two LMS users ever is worth a look.
struct lti_binding_made {
    std::string issuer;
    std::string subject;
    binding_kind how;
    unix_seconds at;
};

// Where a resource link's points go: its line item in the LMS's gradebook,
// from the launch's Assignment and Grade Services claim; empty for an
// activity whose launches bring none (it sends no grades).
struct lti_line_item {
    std::string issuer;
    std::string client_id;
    std::string resource_link_id;
    std::string lineitem; // the URL
    std::string context_id;
    std::string title; // of the resource link, as the LMS names it
};

// Where a score stands in the outbox; kept as its text ("waiting", "sent",
// "failing", "refused"), which databases already kept hold.
enum class score_state {
    waiting, // to be sent (again)
    sent,    // the LMS took it
    failing, // the LMS or the way to it failed: tried again at next_try
    refused, // the LMS refused it, so many times that it is given up
};
const char* text_of(score_state state);
// The state `text` names; an unknown text is "waiting": sent again.
score_state score_state_of(const std::string& text);

// A student's points for a line item, in the outbox until the LMS took
// them, with the LMS's reason when it did not.
struct lti_score {
    std::string issuer;
    std::string client_id;
    std::string subject;
    std::string lineitem;
    std::string student_id;
    std::string given; // points from 0 to 1, as grading gives them; empty: none (withdrawn)
    score_state state = score_state::waiting;
    std::string reason;
    std::int64_t attempts = 0;
    std::int64_t next_try = 0;          // Unix time
    std::int64_t last_timestamp_ms = 0; // of the last score sent: each is later
};

// One hand-in as its student sees it afterwards.
struct kept_hand_in {
    unix_seconds at;
    bool correct;
};

// The course's database, open for the live server; safe to use from many
// threads. Each
// hand-in is committed to the disk (WAL, synchronous=FULL) before
// add_hand_in returns; hand-ins that arrive together are committed together,
// in one flush to the disk, and reads go through a connection of their own,
// which a flush does not hold up. Throws refusal naming the file, also
// for a hand-in when the file is no longer the one at its path (removed or
// replaced under the server), which found_moved() then tells.
class course_store {
  public:
    // Hand-ins, sign-ins and bindings are stamped with `now`.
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
    // The LMSs registered for the course (lti add), as kept now.
    std::vector<lti_platform> platforms();
    // Marks a platform as one whose students cannot change their ID number
    // or e-mail, as its instructor said on connecting.
    void trust_ids(const std::string& issuer, const std::string& client_id);
    // The student a platform's user (`issuer`, `subject`) is bound to, if any.
    std::optional<std::string> bound_student(const std::string& issuer, const std::string& subject);
    std::vector<lti_binding> bindings_of(const std::string& student_id);
    // Binds the platform's user to `student_id`: by their code, in place of
    // whoever was bound to the student before; by a claim, only when no
    // other user is (false then, and nothing changed).
    bool bind(const std::string& issuer, const std::string& subject, const std::string& student_id,
              binding_kind how);
    // Undoes every binding to `student_id`: their next launch binds anew.
    void unbind(const std::string& student_id);
    // Every binding, with its student ID.
    std::vector<std::pair<lti_binding, std::string>> bindings();
    // Each binding made to `student_id`, oldest first, also those replaced.
    std::vector<lti_binding_made> bindings_made(const std::string& student_id);
    // The students ever bound to more than one LMS user.
    std::set<std::string> students_bound_to_several();
    void keep_line_item(const lti_line_item& item);
    void keep_context(const lms_context& context);
    // The class lists and the line items of the connected LMS courses alone;
    // the activities there whose launches bring no line item.
    std::vector<lms_context> contexts();
    std::vector<lti_line_item> line_items();
    std::vector<lti_line_item> activities_without_grades();
    // The LMS courses the instructor connected the batch to.
    void connect(const lms_course& connected);
    void disconnect(const lms_course& connected);
    std::vector<lms_course> connected();
    // The outbox of scores, kept across a restart.
    std::vector<lti_score> scores();
    void keep_score(const lti_score& score);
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
    void end_session(const std::string& cookie_digest);

    // What happened, for an academic-integrity case: each hand-in (with its
    // answer, for judging), each first download and each sign-in kept,
    // with the address it came from; in no order.
    struct recorded {
        enum class kind { sign_in, first_download, hand_in } what; // this order within a second
        submission sent; // its answer empty but for a hand-in
        std::string address;
    };
    std::vector<recorded> record();

  private:
    struct waiting_hand_in;
    void note_sign_in(const std::string& student_id, const std::string& address);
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
    sqlite3* writer_ = nullptr;
    std::mutex read_mutex_;
    sqlite3* reader_ = nullptr;

    std::mutex waiting_mutex_;
    std::condition_variable committed_;
    std::vector<waiting_hand_in*> waiting_;
    bool committing_ = false;
};
