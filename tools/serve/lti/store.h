#pragma once

#include "base/course_time.h"
#include "serve/lti/class_list.h"
#include "serve/lti/connected_courses.h"
#include "serve/lti/platforms.h"
#include "serve/sqlite/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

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

// An LMS course (`context_id` of the platform `issuer`, `client_id`) that
// a platform's user launched from and was signed in: their points go to
// its line items, and to none of a course they never launched from, where
// they may not be a member.
struct lti_user_context {
    std::string issuer;
    std::string client_id;
    std::string subject;
    std::string context_id;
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

// What the LTI room keeps in the course's database, beside the course's own
// tables but never in them: the platforms, who each LMS user is, the LMS
// courses connected, their line items and class lists, and the outbox of
// scores, and the nonces of the launches taken. Safe to use from many threads; through a connection
// of its own, so that a flush of hand-ins never waits for it. Throws refusal naming the file.
class lti_store {
  public:
    // Bindings and connections are stamped with `now`.
    explicit lti_store(const std::filesystem::path& file, clock_reading now = &seconds_now);
    lti_store(const lti_store&) = delete;
    lti_store& operator=(const lti_store&) = delete;
    ~lti_store();

    // The LMSs registered for the course (lti add), as kept now.
    std::vector<lti_platform> platforms();
    // Marks a platform as one whose students cannot change their ID number
    // or e-mail, as its instructor said on connecting.
    void trust_ids(const std::string& issuer, const std::string& client_id);
    // The same, for this batch alone: in a site, where the platform is
    // every batch's.
    void trust_ids_here(const std::string& issuer, const std::string& client_id);
    bool trusts_ids_here(const std::string& issuer, const std::string& client_id);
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
    void keep_user_context(const lti_user_context& launched);
    std::vector<lti_user_context> user_contexts();
    // The LMS courses the instructor connected the batch to.
    void connect(const lms_course& connected);
    void disconnect(const lms_course& connected);
    std::vector<lms_course> connected();
    // Whether the nonce of a verified launch is used for the first time at
    // `now`: it is kept until `expires`, across restarts too, so that each
    // launch is taken once. Those past their time are let go.
    bool first_use_of_nonce(const std::string& nonce, unix_seconds expires, unix_seconds now);
    // The outbox of scores, kept across a restart.
    std::vector<lti_score> scores();
    void keep_score(const lti_score& score);
    // Takes `score` out of the outbox.
    void let_go_of_score(const lti_score& score);

  private:
    // The resource links of connected LMS courses whose launches brought a
    // line item, or none.
    std::vector<lti_line_item> connected_line_items(bool with_line_item);

    std::filesystem::path file_;
    clock_reading now_;
    std::mutex mutex_;
    database_handle db_;
};
