#include "serve/course/store/schema.h"

#include "serve/sqlite/sqlite.h"

namespace {

constexpr const char* tables = R"(
CREATE TABLE IF NOT EXISTS hand_ins (
    id INTEGER PRIMARY KEY,
    student_id TEXT NOT NULL,
    answer TEXT NOT NULL,
    correct INTEGER NOT NULL,
    at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS hand_ins_by_student ON hand_ins (student_id);
CREATE TABLE IF NOT EXISTS downloads (
    student_id TEXT PRIMARY KEY,
    first_at TEXT NOT NULL,
    count INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    cookie_digest TEXT PRIMARY KEY,
    student_id TEXT NOT NULL,
    credential_digest TEXT NOT NULL,
    form_token TEXT NOT NULL,
    expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sign_ins (
    id INTEGER PRIMARY KEY,
    student_id TEXT NOT NULL,
    at TEXT NOT NULL,
    address TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS sign_ins_by_student ON sign_ins (student_id);
CREATE TABLE IF NOT EXISTS extensions (student_id TEXT PRIMARY KEY, due TEXT NOT NULL, closes TEXT NOT NULL);
)";

// Columns added since the first databases: each added where it is missing.
constexpr std::initializer_list<added_column> added_columns = {
    {"hand_ins", "address", "TEXT NOT NULL DEFAULT ''"},
    {"downloads", "first_address", "TEXT NOT NULL DEFAULT ''"},
    {"sign_ins", "outcome", "TEXT NOT NULL DEFAULT ''"},
};

// The record's events by time, read in order as they are sent (see
// record); over columns a database kept before them gains first.
constexpr const char* by_time_indexes = R"(
CREATE INDEX IF NOT EXISTS hand_ins_by_time ON hand_ins (at);
CREATE INDEX IF NOT EXISTS downloads_by_time ON downloads (first_at);
CREATE INDEX IF NOT EXISTS sign_ins_by_time ON sign_ins (at);
)";

} // namespace

void lay_out_course_tables(sqlite3* db, const std::string& file) {
    run(db, file, tables);
    add_columns_if_missing(db, file, added_columns);
    run(db, file, by_time_indexes);
}
