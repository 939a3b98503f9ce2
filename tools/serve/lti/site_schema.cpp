/*
 * Creates the site's tables and index, each only where it is absent, so it can run at every
 * opening of the database.
 */
#include "serve/lti/site_schema.h"

#include "serve/sqlite/sqlite.h"

namespace {

// The three-column primary key holds an LMS course to one batch; the upsert in site_store::connect
// depends on it.
constexpr const char* tables = R"(
CREATE TABLE IF NOT EXISTS lti_site_courses (
    issuer TEXT NOT NULL,
    client_id TEXT NOT NULL,
    context_id TEXT NOT NULL,
    title TEXT NOT NULL,
    label TEXT NOT NULL,
    batch TEXT NOT NULL,
    connected_at TEXT NOT NULL,
    PRIMARY KEY (issuer, client_id, context_id));
CREATE TABLE IF NOT EXISTS lti_used_nonces (
    nonce TEXT PRIMARY KEY,
    expires INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS lti_used_nonces_by_expiry ON lti_used_nonces (expires);
)";

} // namespace

void lay_out_site_tables(sqlite3* db, const std::string& file) {
    run(db, file, tables);
}
