/*
 * Brings a SQLite database to the tables and columns the LTI code expects, whether it is new or
 * was kept from before. The lay-out creates the tables that are missing, adds columns to older
 * ones, and fills lti_user_contexts from scores already taken if that table was not there at the
 * start. Each step passes over what is already in place, so the whole can be run again on the same
 * database.
 */
#include "serve/lti/schema.h"

#include "serve/sqlite/sqlite.h"

namespace {

// IF NOT EXISTS leaves a table that is already there as it is, so a column written only into a
// statement here never reaches an older database: it has to be in added_columns too, as trusts_ids
// is. In lti_line_items, context_id and title are only in added_columns, so new tables get them
// from that step as well. CHECK (id = 1) holds lti_registration to a single row. SQLite acts on ON
// DELETE CASCADE only on a connection with foreign keys turned on.
constexpr const char* tables = R"(
CREATE TABLE IF NOT EXISTS lti_line_items (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    resource_link_id TEXT NOT NULL,
    lineitem TEXT NOT NULL,
    PRIMARY KEY (issuer, client_id, resource_link_id));
CREATE TABLE IF NOT EXISTS lti_scores (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    subject TEXT NOT NULL,
    lineitem TEXT NOT NULL,
    student_id TEXT NOT NULL,
    given TEXT NOT NULL,
    state TEXT NOT NULL,
    reason TEXT NOT NULL,
    attempts INTEGER NOT NULL,
    next_try INTEGER NOT NULL,
    last_timestamp_ms INTEGER NOT NULL,
    PRIMARY KEY (issuer, client_id, subject, lineitem));
CREATE TABLE IF NOT EXISTS lti_users (
    issuer TEXT NOT NULL,
    subject TEXT NOT NULL,
    student_id TEXT NOT NULL,
    bound_at TEXT NOT NULL,
    PRIMARY KEY (issuer, subject));
CREATE TABLE IF NOT EXISTS lti_user_contexts (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    subject TEXT NOT NULL,
    context_id TEXT NOT NULL,
    PRIMARY KEY (issuer, client_id, subject, context_id));
CREATE TABLE IF NOT EXISTS lti_bindings_made (
    id INTEGER PRIMARY KEY,
    issuer TEXT NOT NULL,
    subject TEXT NOT NULL,
    student_id TEXT NOT NULL,
    how TEXT NOT NULL,
    at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS lti_bindings_made_by_student ON lti_bindings_made (student_id);
CREATE TABLE IF NOT EXISTS lti_contexts (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    context_id TEXT NOT NULL,
    memberships_url TEXT NOT NULL,
    PRIMARY KEY (issuer, client_id, context_id));
CREATE TABLE IF NOT EXISTS lti_used_nonces (
    nonce TEXT PRIMARY KEY,
    expires INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS lti_used_nonces_by_expiry ON lti_used_nonces (expires);
CREATE TABLE IF NOT EXISTS lti_connected (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    context_id TEXT NOT NULL,
    title TEXT NOT NULL,
    label TEXT NOT NULL,
    connected_at TEXT NOT NULL,
    PRIMARY KEY (issuer, client_id, context_id));
CREATE TABLE IF NOT EXISTS lti_trusted_platforms (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    PRIMARY KEY (issuer, client_id));
CREATE TABLE IF NOT EXISTS lti_platforms (
    id INTEGER PRIMARY KEY,
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    auth_url TEXT NOT NULL,
    token_url TEXT NOT NULL,
    keyset_url TEXT NOT NULL,
    trusts_ids INTEGER NOT NULL DEFAULT 0,
    UNIQUE (issuer, client_id));
CREATE TABLE IF NOT EXISTS lti_deployments (
    platform INTEGER NOT NULL REFERENCES lti_platforms (id) ON DELETE CASCADE,
    deployment_id TEXT NOT NULL,
    PRIMARY KEY (platform, deployment_id));
CREATE TABLE IF NOT EXISTS lti_registration (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    secret TEXT NOT NULL);
)";

// Columns added since the first databases: each added where it is missing.
constexpr std::initializer_list<added_column> added_columns = {
    {"lti_users", "how", "TEXT NOT NULL DEFAULT ''"},
    {"lti_line_items", "context_id", "TEXT NOT NULL DEFAULT ''"},
    {"lti_line_items", "title", "TEXT NOT NULL DEFAULT ''"},
    {"lti_platforms", "trusts_ids", "INTEGER NOT NULL DEFAULT 0"},
};

// A database kept before the LMS courses each user launched from were: a
// user is taken as launched from each course whose gradebook took points of
// theirs (last_timestamp_ms is set when the LMS takes a score). A user with
// none there is sent points as before, to every course of their LMS, until
// their next launch (score_sender).
constexpr const char* user_contexts_of_taken_scores = R"(
INSERT OR IGNORE INTO lti_user_contexts (issuer, client_id, subject, context_id)
    SELECT s.issuer, s.client_id, s.subject, i.context_id FROM lti_scores s
    JOIN lti_line_items i ON i.issuer = s.issuer AND i.client_id = s.client_id
        AND i.lineitem = s.lineitem
    WHERE s.last_timestamp_ms > 0 AND i.context_id != '';
)";

} // namespace

void lay_out_lti_tables(sqlite3* db, const std::string& file) {
    // Asked before the tables are made: afterwards lti_user_contexts is there in any case, and the
    // fill below would never run.
    const bool user_contexts_kept = has_table(db, file, "lti_user_contexts");
    run(db, file, tables);
    add_columns_if_missing(db, file, added_columns);
    // Comes after the columns are added, because the fill reads context_id of lti_line_items,
    // which CREATE TABLE does not give it. In a new database it finds no scores and adds no rows;
    // in an older one, line items whose context_id has just defaulted to '' are passed over.
    if (!user_contexts_kept) {
        run(db, file, user_contexts_of_taken_scores);
    }
}
