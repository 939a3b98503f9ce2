/*
 * Passes the course's settings and extensions between callers and the database. Reads go through
 * database_.reading and writes through database_.writing, which hand a connection to the functions
 * that hold the SQL; keep alone has its own SQL and replaces the six settings in one transaction.
 * Nothing is cached here, so a read asks the database each time.
 */
#include "serve/course/store/settings_store.h"

#include "base/course_time.h"
#include "serve/course/store/record.h"
#include "serve/sqlite/sqlite.h"

course_settings settings_store::kept() {
    return database_.reading(
        [&](sqlite3* reader) { return settings_in(reader, database_.file()); });
}

std::map<std::string, extension> settings_store::extensions() {
    return database_.reading(
        [&](sqlite3* reader) { return extensions_in(reader, database_.file()); });
}

void settings_store::keep_extension(const std::string& student_id,
                                    const std::optional<extension>& granted) {
    database_.writing(
        [&](sqlite3* writer) { keep_extension_in(writer, database_.file(), student_id, granted); });
}

void settings_store::keep(const course_settings& settings) {
    const std::string& file = database_.file();
    database_.writing([&](sqlite3* writer) {
        // A missing value deletes its row, so that a setting taken back does not live on from an
        // earlier keep.
        const auto keep = [&](const char* name, const std::optional<std::string>& value) {
            if (value) {
                statement(writer, file,
                          "INSERT INTO settings (name, value) VALUES (?, ?) "
                          "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                          {name, *value})
                    .step();
            } else {
                statement(writer, file, "DELETE FROM settings WHERE name = ?", {name}).step();
            }
        };
        const auto time = [](const std::optional<unix_seconds>& at) {
            return at ? std::optional<std::string>(utc_time(*at)) : std::nullopt;
        };
        const auto text = [](const std::string& given) {
            return given.empty() ? std::nullopt : std::optional<std::string>(given);
        };
        // One transaction around all six: a reader sees the old settings or the new, never a new
        // due beside an old closes.
        run(writer, file, "BEGIN IMMEDIATE");
        try {
            keep("due", time(settings.times.due));
            keep("closes", time(settings.times.closes));
            keep("late_points", settings.times.late_points);
            keep("title", text(settings.title));
            keep("zone", text(settings.zone));
            keep("points_possible", text(settings.points_possible));
            run(writer, file, "COMMIT");
        } catch (...) {
            // Its result is ignored, so that a failing rollback cannot take the place of the first
            // error.
            sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    });
}
