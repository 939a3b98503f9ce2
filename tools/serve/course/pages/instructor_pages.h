#pragma once

#include "serve/course/pages/term_chart.h"
#include "serve/course/store/record.h"
#include "serve/course/store/term_record.h"
#include "serve/web/lms_for_course.h"

#include <chrono>
#include <cstdint>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The instructor's pages of the course server: the class, and one student.

std::string instructor_sign_in_page(std::string_view notice);

// The path of the instructor's page of `student_id`, the ID escaped.
std::string student_path(const std::string& student_id);

// One student as the instructor's table shows them.
struct class_row {
    std::string student_id;
    std::string name;
    std::string email; // empty when the roster has none
    std::string login; // the LMS's login, where the roster has one (Canvas's SIS Login ID)
    const char* result;
    std::size_t hand_ins;
    std::optional<unix_seconds> last_hand_in;
    std::optional<unix_seconds> first_download;
    bool late;   // a late hand-in decided the result
    bool shared; // one of their hand-ins was another student's password
    std::size_t late_hand_ins;
    std::optional<extension> own_times;     // their extension, if any
    std::optional<unix_seconds> own_closes; // when their hand-ins close, by it
    std::string lms_score;                  // their points' state in the LMS, if sent there
    bool several_lms_users = false;         // bound to more than one LMS user ever
};

// What the class page says of the LMSs: whether any is registered, the LMS
// courses connected, and their activities that send no grades.
struct lms_overview {
    bool registered = false;
    std::vector<connected_lms_course> connected;
    std::vector<std::string> without_grades; // the activities' titles
};

// The columns the table sorts by, as the links name them.
inline constexpr const char* class_columns[] = {
    "id", "name", "result", "hand-ins", "last-hand-in", "first-download", "extension"};

// The class, live: the term as it is at `now` and its totals, as the
// caption of `chart` (the term at a glance) if there is one; then one row
// per student, sorted by `sort_by`; then the LMS courses connected, each
// with the form that disconnects it (POST /instructor/lms-courses/disconnect).
std::string instructor_page(const std::vector<class_row>& rows, const std::string& sort_by,
                            const std::string& form_token, const deadlines& times, unix_seconds now,
                            const lms_overview& lms = {},
                            const std::optional<term_chart_view>& chart = std::nullopt);

// The LMS's class list beside the batch's, or why there is none.
std::string lms_class_page(const lms_class_lists& lists);

// The students the instructor may need to write to, one click from the
// class page: who has not downloaded their bundle, and who has no correct
// answer yet; each list as its path under /instructor/lists/ names it.
struct student_list {
    const char* path;
    const char* heading;
    bool (*holds)(const class_row& row);
};
extern const student_list student_lists[2];

// One list: the students of `rows` it holds, and what reaches each (their
// e-mail address, else their login) in one box, ready to paste into a
// message.
std::string student_list_page(const student_list& list, const std::vector<class_row>& rows);

// A sign-in lock that holds a student off: on their ID from every browser
// it has not signed in from (no address), on their ID from one address, or
// on one address whence they were tried, for every ID.
struct sign_in_lock {
    std::string address;
    bool every_id = false;
    long long seconds; // until it lifts
};

// One student, for the instructor: every hand-in with its answer, the first
// download, and the forms that renew the access code and lift a sign-in
// lock; `notice` (may be empty) is one line at the top.
struct student_record_view {
    class_row student;
    std::vector<graded> hand_ins; // each with its answer
    std::string form_token;
    std::string notice;
    std::vector<sign_in_lock> locks;                          // that hold now
    std::vector<term_record::failed_sign_in> failed_sign_ins; // in the locks' window, newest first
    std::chrono::minutes failure_window;                      // the locks'
    std::int64_t failures_kept;             // of a student's, their last: the record keeps no more
    std::string zone;                       // the course's time zone, as recorded
    std::vector<std::string> launches_as;   // the LMS users who launch as this student
    std::vector<std::string> bindings_ever; // every binding ever, oldest first
    std::map<std::string, std::string> owner_names; // of the students whose passwords they sent
};

// A result as the pages say it, in the students' words: "not correct" for
// grades' "wrong", which the CSV files keep for the files that read them.
std::string shown_result(const std::string& result);
std::string student_record_page(const student_record_view& view);

// Where an action asked for inside an LMS's frame is confirmed, in a
// window of its own (POST, with the field `key`, and `confirmed=yes` to do it).
inline constexpr const char* confirmation_path = "/instructor/confirm";
// Inside the frame, an action asked for and not done: `what` it would do,
// and the form that opens its confirmation in a window of its own.
// `lifetime`: the seconds the action waits for its confirmation.
std::string confirm_elsewhere_page(const std::string& what, const std::string& key,
                                   std::int64_t lifetime);
// In that window: `what` the action does, and the form that does it.
std::string confirmation_page(const std::string& what, const std::string& key);
// What a confirmed action did, or why it did nothing (`refused`); or that
// no action waits under the key (`notice` empty).
std::string confirmed_page(const std::string& notice, bool refused, std::int64_t lifetime);
