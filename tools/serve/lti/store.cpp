/*
 * Keeps LTI state in SQLite: which LMS account is which student, the connected LMS courses, their
 * activities and class list addresses, used nonces, and scores with their delivery state. Contexts
 * and line items are stored whether or not their course is connected; their reads join
 * lti_connected, so connecting or disconnecting a course shows or hides them without touching
 * their rows. Bindings live in two tables: lti_users for what holds now, lti_bindings_made for the
 * history. Queries run on one connection under a mutex that is not recursive, so a method holding
 * it must not call another that locks it.
 */
#include "serve/lti/store.h"

#include "base/course_time.h"
#include "serve/lti/schema.h"
#include "serve/lti/used_nonces.h"
#include "serve/sqlite/sqlite.h"

#include <algorithm>

namespace {

// The words are stored in lti_users and lti_bindings_made and compared with "code" when read back,
// so changing them would make rows already kept read wrongly.
const char* how_text(binding_kind how) {
    return how == binding_kind::by_code ? "code" : "claim";
}

} // namespace

// These words go into the state column of lti_scores and are read back by score_state_of, so they
// must stay as they are for rows already kept.
const char* text_of(score_state state) {
    switch (state) {
    case score_state::sent:
        return "sent";
    case score_state::failing:
        return "failing";
    case score_state::refused:
        return "refused";
    case score_state::waiting:
        // Leaves the switch for the return below, which also gives a word for a value outside the
        // enum. With no default case, a compiler can warn about a state that is not handled.
        break;
    }
    return "waiting";
}

// Compares through text_of, so the two directions cannot disagree. Waiting is not in the list
// because it is the answer for anything else: "sent" gives sent, an unknown word gives waiting. A
// new state must join the list, or it would read back as waiting.
score_state score_state_of(const std::string& text) {
    for (const score_state each : {score_state::sent, score_state::failing, score_state::refused}) {
        if (text == text_of(each)) {
            return each;
        }
    }
    return score_state::waiting;
}

lti_store::lti_store(const std::filesystem::path& file, clock_reading now)
    : file_(file), now_(std::move(now)),
      db_(open_database(file.string(),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX)) {
    // The write-ahead mode is recorded in the database file, so asking for it again at a later
    // opening changes nothing.
    run(db_.get(), file_.string(), "PRAGMA journal_mode=WAL;");
    lay_out_lti_tables(db_.get(), file_.string());
}

lti_store::~lti_store() = default;

std::vector<lti_platform> lti_store::platforms() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return platforms_in(db_.get(), file_.string());
}

void lti_store::trust_ids(const std::string& issuer, const std::string& client_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    trust_platform_ids(db_.get(), file_.string(), issuer, client_id);
}

// Writes lti_trusted_platforms directly, the table trusts_ids_here looks in, where trust_ids goes
// through trust_platform_ids.
void lti_store::trust_ids_here(const std::string& issuer, const std::string& client_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement(db_.get(), file_.string(),
              "INSERT OR IGNORE INTO lti_trusted_platforms (issuer, client_id) VALUES (?, ?)",
              {issuer, client_id})
        .step();
}

bool lti_store::trusts_ids_here(const std::string& issuer, const std::string& client_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement select(db_.get(), file_.string(),
                     "SELECT 1 FROM lti_trusted_platforms WHERE issuer = ? AND client_id = ?",
                     {issuer, client_id});
    // The row's presence is the whole answer, so no column is read.
    return select.step();
}

// An account is an issuer and a subject, without the client_id: two registrations at one issuer
// that send the same subject reach the same student.
std::optional<std::string> lti_store::bound_student(const std::string& issuer,
                                                    const std::string& subject) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement select(db_.get(), file_.string(),
                     "SELECT student_id FROM lti_users WHERE issuer = ? AND subject = ?",
                     {issuer, subject});
    return select.step() ? std::optional<std::string>(select.text(0)) : std::nullopt;
}

std::vector<lti_binding> lti_store::bindings_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement select(db_.get(), file_.string(),
                     "SELECT issuer, subject, bound_at FROM lti_users WHERE student_id = ? "
                     "ORDER BY rowid",
                     {student_id});
    std::vector<lti_binding> found;
    while (select.step()) {
        // A stored time that cannot be parsed becomes 0, so the binding is still listed.
        found.push_back({select.text(0), select.text(1), parsed_time(select.text(2)).value_or(0)});
    }
    return found;
}

// Ties an LMS account to a student, with the check, the change and the history entry in one
// transaction. By code, the student's other accounts are let go; by claim, another account of the
// student stops the binding. True means the binding holds on return, even if nothing had to be
// written; false means nothing was changed.
bool lti_store::bind(const std::string& issuer, const std::string& subject,
                     const std::string& student_id, binding_kind how) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string file = file_.string();
    // Read once, so the binding and its history entry carry the same time.
    const std::string at = utc_time(now_());
    // IMMEDIATE takes the write lock at once, so no other connection can write between the lookups
    // below and the inserts that rest on them.
    run(db_.get(), file, "BEGIN IMMEDIATE");
    try {
        if (how == binding_kind::by_code) {
            // The student's own code: whoever launched as them before no
            // longer does.
            statement(db_.get(), file,
                      "DELETE FROM lti_users WHERE student_id = ? AND NOT (issuer = ? AND "
                      "subject = ?)",
                      {student_id, issuer, subject})
                .step();
        } else {
            // The account itself is left out of the search. With account 1 bound to student s, a
            // claim by account 2 for s finds a row and is turned down, while a claim by account 1
            // finds none and goes on.
            statement taken(db_.get(), file,
                            "SELECT 1 FROM lti_users WHERE student_id = ? AND NOT (issuer = ? "
                            "AND subject = ?)",
                            {student_id, issuer, subject});
            if (taken.step()) {
                // The transaction must end before this early return, or the next BEGIN on the
                // connection would fail.
                run(db_.get(), file, "ROLLBACK");
                return false;
            }
        }
        statement kept(db_.get(), file,
                       "SELECT student_id, how FROM lti_users WHERE issuer = ? AND subject = ?",
                       {issuer, subject});
        // step() comes first, since there are columns to read only if a row was found. For the
        // same student, a claim over a kept code counts as unchanged, so the stored "code" is not
        // downgraded; a code over a kept claim is written. A different student always counts as
        // changed.
        const bool unchanged = kept.step() && kept.text(0) == student_id &&
                               (kept.text(1) == "code" || how == binding_kind::by_claim);
        if (!unchanged) {
            // The account may already belong to another student; the conflict clause then moves
            // its one row to the new student.
            statement(db_.get(), file,
                      "INSERT INTO lti_users (issuer, subject, student_id, bound_at, how) VALUES "
                      "(?, ?, ?, ?, ?) ON CONFLICT (issuer, subject) DO UPDATE SET student_id = "
                      "excluded.student_id, bound_at = excluded.bound_at, how = excluded.how",
                      {issuer, subject, student_id, at, how_text(how)})
                .step();
            // Reached only on a change, so launching again with the same binding adds no history.
            statement(db_.get(), file,
                      "INSERT INTO lti_bindings_made (issuer, subject, student_id, how, at) "
                      "VALUES (?, ?, ?, ?, ?)",
                      {issuer, subject, student_id, how_text(how), at})
                .step();
        }
        run(db_.get(), file, "COMMIT");
        return true;
    } catch (...) {
        // Called directly with its result ignored, so that the error being rethrown is the one the
        // caller sees.
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void lti_store::unbind(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Lets go of all the student's accounts at once. Their rows in lti_bindings_made stay, so
    // students_bound_to_several still counts them.
    statement(db_.get(), file_.string(), "DELETE FROM lti_users WHERE student_id = ?", {student_id})
        .step();
}

std::vector<lti_binding_made> lti_store::bindings_made(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement select(db_.get(), file_.string(),
                     "SELECT issuer, subject, how, at FROM lti_bindings_made WHERE student_id = ? "
                     "ORDER BY id",
                     {student_id});
    std::vector<lti_binding_made> found;
    while (select.step()) {
        // Any word other than "code" reads as a claim.
        found.push_back({select.text(0), select.text(1),
                         select.text(2) == "code" ? binding_kind::by_code : binding_kind::by_claim,
                         parsed_time(select.text(3)).value_or(0)});
    }
    return found;
}

std::set<std::string> lti_store::students_bound_to_several() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Counts distinct accounts in the history, not the bindings held now. A student bound to
    // account 1, then 2, counts 2 and is listed; one bound twice to account 1 counts 1 and is not.
    // The line feed between the parts keeps issuer "ab" with subject "c" apart from "a" with "bc".
    statement select(db_.get(), file_.string(),
                     "SELECT student_id FROM lti_bindings_made GROUP BY student_id "
                     "HAVING COUNT(DISTINCT issuer || char(10) || subject) > 1",
                     {});
    std::set<std::string> found;
    while (select.step()) {
        found.insert(select.text(0));
    }
    return found;
}

void lti_store::keep_line_item(const lti_line_item& item) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A later call replaces the stored lineitem even with an empty one, which moves the activity
    // from line_items() to activities_without_grades().
    statement(db_.get(), file_.string(),
              "INSERT INTO lti_line_items (issuer, client_id, resource_link_id, lineitem, "
              "context_id, title) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (issuer, client_id, "
              "resource_link_id) DO UPDATE SET lineitem = excluded.lineitem, context_id = "
              "excluded.context_id, title = excluded.title",
              {item.issuer, item.client_id, item.resource_link_id, item.lineitem, item.context_id,
               item.title})
        .step();
}

void lti_store::keep_context(const lms_context& context) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Stored without asking whether the course is connected; contexts() does that when it reads.
    statement(db_.get(), file_.string(),
              "INSERT INTO lti_contexts (issuer, client_id, context_id, memberships_url) VALUES "
              "(?, ?, ?, ?) ON CONFLICT (issuer, client_id, context_id) DO UPDATE SET "
              "memberships_url = excluded.memberships_url",
              {context.issuer, context.client_id, context.context_id, context.memberships_url})
        .step();
}

std::vector<lms_context> lti_store::contexts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The inner join drops contexts whose course has no row in lti_connected; they appear once it
    // is connected.
    statement select(db_.get(), file_.string(),
                     "SELECT c.issuer, c.client_id, c.context_id, c.memberships_url FROM "
                     "lti_contexts c JOIN lti_connected USING (issuer, client_id, context_id) "
                     "ORDER BY c.rowid",
                     {});
    std::vector<lms_context> found;
    while (select.step()) {
        found.push_back({select.text(0), select.text(1), select.text(2), select.text(3)});
    }
    return found;
}

std::vector<lti_line_item> lti_store::line_items() {
    return connected_line_items(true);
}

std::vector<lti_line_item> lti_store::activities_without_grades() {
    return connected_line_items(false);
}

// Takes the lock for both callers above, which must not hold it themselves. The two queries differ
// only in the test on lineitem, so each activity of a connected course falls in exactly one of the
// lists, and the column order must stay the same in both.
std::vector<lti_line_item> lti_store::connected_line_items(bool with_line_item) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement select(db_.get(), file_.string(),
                     with_line_item
                         ? "SELECT i.issuer, i.client_id, i.resource_link_id, i.lineitem, "
                           "i.context_id, i.title FROM lti_line_items i JOIN lti_connected USING "
                           "(issuer, client_id, context_id) WHERE i.lineitem != '' ORDER BY i.rowid"
                         : "SELECT i.issuer, i.client_id, i.resource_link_id, i.lineitem, "
                           "i.context_id, i.title FROM lti_line_items i JOIN lti_connected USING "
                           "(issuer, client_id, context_id) WHERE i.lineitem = '' ORDER BY i.rowid",
                     {});
    std::vector<lti_line_item> found;
    while (select.step()) {
        found.push_back({select.text(0), select.text(1), select.text(2), select.text(3),
                         select.text(4), select.text(5)});
    }
    return found;
}

void lti_store::keep_user_context(const lti_user_context& launched) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The row holds nothing besides the four values that identify it, so a repeat has nothing to
    // update.
    statement(db_.get(), file_.string(),
              "INSERT OR IGNORE INTO lti_user_contexts (issuer, client_id, subject, context_id) "
              "VALUES (?, ?, ?, ?)",
              {launched.issuer, launched.client_id, launched.subject, launched.context_id})
        .step();
}

std::vector<lti_user_context> lti_store::user_contexts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Not joined with lti_connected, so users of courses that are not connected are included, and
    // in no promised order.
    statement select(db_.get(), file_.string(),
                     "SELECT issuer, client_id, subject, context_id FROM lti_user_contexts", {});
    std::vector<lti_user_context> found;
    while (select.step()) {
        found.push_back({select.text(0), select.text(1), select.text(2), select.text(3)});
    }
    return found;
}

void lti_store::connect(const lms_course& connected) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The update leaves connected_at out, so connecting again refreshes title and label but keeps
    // the first time. After a disconnect the row is gone, and a new connect records a new time.
    statement(db_.get(), file_.string(),
              "INSERT INTO lti_connected (issuer, client_id, context_id, title, label, "
              "connected_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (issuer, client_id, "
              "context_id) DO UPDATE SET title = excluded.title, label = excluded.label",
              {connected.issuer, connected.client_id, connected.context_id, connected.title,
               connected.label, utc_time(now_())})
        .step();
}

void lti_store::disconnect(const lms_course& connected) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Removes only the connection; the course's contexts and line items stay stored and show again
    // if it is reconnected.
    statement(db_.get(), file_.string(),
              "DELETE FROM lti_connected WHERE issuer = ? AND client_id = ? AND context_id = ?",
              {connected.issuer, connected.client_id, connected.context_id})
        .step();
}

std::vector<lms_course> lti_store::connected() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // connected_in is given only the handle and the file name, so the lock has to be held here
    // around the call.
    return connected_in(db_.get(), file_.string());
}

std::vector<std::pair<lti_binding, std::string>> lti_store::bindings() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // In rowid order, so an account moved to another student by bind keeps its place.
    statement select(db_.get(), file_.string(),
                     "SELECT issuer, subject, bound_at, student_id FROM lti_users ORDER BY rowid",
                     {});
    std::vector<std::pair<lti_binding, std::string>> found;
    while (select.step()) {
        found.push_back({{select.text(0), select.text(1), parsed_time(select.text(2)).value_or(0)},
                         select.text(3)});
    }
    return found;
}

bool lti_store::first_use_of_nonce(const std::string& nonce, unix_seconds expires,
                                   unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The lock spans the whole call, so two threads of this store bringing the same nonce are
    // handled one after the other.
    return ::first_use_of_nonce(db_.get(), file_.string(), nonce, expires, now);
}

std::vector<lti_score> lti_store::scores() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The reads below go by position, counted from 0 in this column order; a column put in the
    // middle would shift those after it.
    statement select(db_.get(), file_.string(),
                     "SELECT issuer, client_id, subject, lineitem, student_id, given, state, "
                     "reason, attempts, next_try, last_timestamp_ms FROM lti_scores ORDER BY rowid",
                     {});
    std::vector<lti_score> found;
    while (select.step()) {
        lti_score score;
        score.issuer = select.text(0);
        score.client_id = select.text(1);
        score.subject = select.text(2);
        score.lineitem = select.text(3);
        score.student_id = select.text(4);
        score.given = select.text(5);
        score.state = score_state_of(select.text(6));
        score.reason = select.text(7);
        score.attempts = select.number(8);
        score.next_try = select.number(9);
        score.last_timestamp_ms = select.number(10);
        found.push_back(std::move(score));
    }
    return found;
}

// Overwrites all the fields outside the key, so the caller must pass a complete score: an attempts
// or next_try left unset would replace the stored one.
void lti_store::keep_score(const lti_score& score) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement keep(db_.get(), file_.string(),
                   "INSERT INTO lti_scores (issuer, client_id, subject, lineitem, student_id, "
                   "given, state, reason, attempts, next_try, last_timestamp_ms) VALUES "
                   "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (issuer, client_id, subject, "
                   "lineitem) DO UPDATE SET student_id = excluded.student_id, given = "
                   "excluded.given, state = excluded.state, reason = excluded.reason, attempts = "
                   "excluded.attempts, next_try = excluded.next_try, last_timestamp_ms = "
                   "excluded.last_timestamp_ms",
                   {score.issuer, score.client_id, score.subject, score.lineitem, score.student_id,
                    score.given, text_of(score.state), score.reason});
    // The text list above fills the first eight placeholders. The numbers follow at 9 to 11,
    // counted from 1 where column reads count from 0, and must be bound before step() runs the
    // statement.
    keep.bind(9, score.attempts);
    keep.bind(10, score.next_try);
    keep.bind(11, score.last_timestamp_ms);
    keep.step();
}

void lti_store::let_go_of_score(const lti_score& score) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only the four key fields of the score are used; if no row matches, nothing happens.
    statement(db_.get(), file_.string(),
              "DELETE FROM lti_scores WHERE issuer = ? AND client_id = ? AND subject = ? AND "
              "lineitem = ?",
              {score.issuer, score.client_id, score.subject, score.lineitem})
        .step();
}
