/*
 * Lists the LMS courses a batch is connected to, from a database already open or from its file,
 * opened read-only for the one query.
 */
#include "serve/lti/connected_courses.h"

#include "serve/sqlite/sqlite.h"

std::vector<lms_course> connected_in(sqlite3* db, const std::string& file) {
    std::vector<lms_course> found;
    if (!has_table(db, file, "lti_connected")) {
        return found;
    }
    // The columns stand in the order of lms_course's fields, which are filled by position below.
    statement select(db, file,
                     "SELECT issuer, client_id, context_id, title, label FROM lti_connected "
                     "ORDER BY rowid",
                     {});
    while (select.step()) {
        found.push_back(
            {select.text(0), select.text(1), select.text(2), select.text(3), select.text(4)});
    }
    return found;
}

std::vector<lms_course> connected_courses(const std::filesystem::path& database) {
    const std::string file = database.string();
    // SQLite creates no file when opening read-only, so a missing one would be an error rather
    // than an empty list.
    if (!std::filesystem::exists(file)) {
        return {};
    }
    const database_handle db = open_database(file, SQLITE_OPEN_READONLY);
    return connected_in(db.get(), file);
}
