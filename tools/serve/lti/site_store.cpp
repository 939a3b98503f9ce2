/*
 * Keeps in one SQLite database which batch each LMS course launches into and which launch nonces
 * were used. The constructor opens the file and lays out the tables, so the queries can take them
 * as present. All queries share one connection, and each method holds the mutex from preparing its
 * statement to reading its last row.
 */
#include "serve/lti/site_store.h"

#include "serve/lti/site_schema.h"
#include "serve/lti/used_nonces.h"
#include "serve/sqlite/sqlite.h"

site_store::site_store(const std::filesystem::path& file, clock_reading now)
    : file_(file), now_(std::move(now)),
      db_(open_database(file.string(),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX)) {
    // Write-ahead logging lets other connections to the file read while one writes.
    run(db_.get(), file_.string(), "PRAGMA journal_mode=WAL;");
    lay_out_site_tables(db_.get(), file_.string());
}

site_store::~site_store() = default;

// The three values are the table's primary key, so at most one row matches; a course that is not
// connected gives nullopt.
std::optional<std::string> site_store::batch_of(const std::string& issuer,
                                                const std::string& client_id,
                                                const std::string& context_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    statement select(db_.get(), file_.string(),
                     "SELECT batch FROM lti_site_courses WHERE issuer = ? AND client_id = ? AND "
                     "context_id = ?",
                     {issuer, client_id, context_id});
    return select.step() ? std::optional<std::string>(select.text(0)) : std::nullopt;
}

std::vector<std::pair<lms_course, std::string>> site_store::connected() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An upsert keeps a row's rowid, so a course connected again stays at its first place in this
    // list.
    statement select(db_.get(), file_.string(),
                     "SELECT issuer, client_id, context_id, title, label, batch FROM "
                     "lti_site_courses ORDER BY rowid",
                     {});
    std::vector<std::pair<lms_course, std::string>> found;
    while (select.step()) {
        found.push_back(
            {{select.text(0), select.text(1), select.text(2), select.text(3), select.text(4)},
             select.text(5)});
    }
    return found;
}

void site_store::connect(const lms_course& connected, const std::string& batch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Connecting a course already there rewrites its one row: moved from batch "a" to "b", it
    // launches into "b" alone, with the new title, label and time.
    statement(db_.get(), file_.string(),
              "INSERT INTO lti_site_courses (issuer, client_id, context_id, title, label, batch, "
              "connected_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (issuer, client_id, "
              "context_id) DO UPDATE SET title = excluded.title, label = excluded.label, batch = "
              "excluded.batch, connected_at = excluded.connected_at",
              {connected.issuer, connected.client_id, connected.context_id, connected.title,
               connected.label, batch, utc_time(now_())})
        .step();
}

void site_store::disconnect(const lms_course& connected, const std::string& batch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // After such a move, a late call naming "a" matches no row and changes nothing.
    statement(db_.get(), file_.string(),
              "DELETE FROM lti_site_courses WHERE issuer = ? AND client_id = ? AND context_id = ? "
              "AND batch = ?",
              {connected.issuer, connected.client_id, connected.context_id, batch})
        .step();
}

bool site_store::first_use_of_nonce(const std::string& nonce, unix_seconds expires,
                                    unix_seconds now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The leading :: picks the free function; the plain name would find this member first.
    return ::first_use_of_nonce(db_.get(), file_.string(), nonce, expires, now);
}
