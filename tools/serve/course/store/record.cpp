/*
 * Reads and writes the course's tables over connections given by the caller, and wraps the same
 * work for callers that have only a file name. The functions ending in _in use an open connection;
 * the others open their own and close it on return. The backup copies the database into a hidden
 * file beside its destination, marks it as a backup, and renames it into place only once it is
 * complete and on the disk.
 */
#include "serve/course/store/record.h"

#include "base/course_time.h"
#include "base/refusal.h"
#include "files/private_files.h"
#include "grading/lms_grades.h"
#include "serve/course/store/schema.h"
#include "serve/sqlite/sqlite.h"

#include <filesystem>
#include <fstream>

namespace {

// The hand-ins `select` finds, as it lists "student_id, answer, at, id".
std::vector<submission> hand_ins_found(statement& select) {
    std::vector<submission> hand_ins;
    while (select.step()) {
        // A time that cannot be parsed leaves the hand-in without one; the hand-in is still
        // listed.
        hand_ins.push_back(
            {select.text(0), select.text(1), parsed_time(select.text(2)), select.number(3)});
    }
    return hand_ins;
}

} // namespace

std::vector<submission> hand_ins_in(sqlite3* db, const std::string& file) {
    // Ordered by number, the order in which the hand-ins were inserted.
    statement select(db, file, "SELECT student_id, answer, at, id FROM hand_ins ORDER BY id", {});
    return hand_ins_found(select);
}

std::vector<submission> hand_ins_in(sqlite3* db, const std::string& file,
                                    const std::string& student_id) {
    statement select(db, file,
                     "SELECT student_id, answer, at, id FROM hand_ins WHERE student_id = ? "
                     "ORDER BY id",
                     {student_id});
    return hand_ins_found(select);
}

// The course's settings; a database from before they were kept has none.
course_settings settings_in(sqlite3* db, const std::string& file) {
    // Starts from the defaults: a name not known here, or points that fail their check, leave the
    // default standing. The limits are never read from the table.
    course_settings kept;
    if (!has_table(db, file, "settings")) {
        return kept;
    }
    statement select(db, file, "SELECT name, value FROM settings", {});
    while (select.step()) {
        const std::string name = select.text(0);
        const std::string value = select.text(1);
        if (name == "due") {
            kept.times.due = parsed_time(value);
        } else if (name == "closes") {
            kept.times.closes = parsed_time(value);
        } else if (name == "late_points" && valid_points(value)) {
            kept.times.late_points = value;
        } else if (name == "title") {
            kept.title = value;
        } else if (name == "zone") {
            kept.zone = value;
        } else if (name == "points_possible" && valid_points_possible(value)) {
            kept.points_possible = value;
        }
    }
    kept.extensions = extensions_in(db, file);
    return kept;
}

std::map<std::string, extension> extensions_in(sqlite3* db, const std::string& file) {
    std::map<std::string, extension> granted;
    if (!has_table(db, file, "extensions")) {
        return granted;
    }
    statement select(db, file, "SELECT student_id, due, closes FROM extensions", {});
    while (select.step()) {
        const std::optional<unix_seconds> due = parsed_time(select.text(1));
        // The due time is what makes an extension, so a row whose due time cannot be parsed is
        // passed over. An unparsed closing time only leaves that part unset.
        if (due) {
            granted.emplace(select.text(0), extension{*due, parsed_time(select.text(2))});
        }
    }
    return granted;
}

void keep_extension_in(sqlite3* db, const std::string& file, const std::string& student_id,
                       const std::optional<extension>& granted) {
    // No extension means the row is deleted, so the student falls back to having none; deleting a
    // row that is not there does no harm.
    if (!granted) {
        statement(db, file, "DELETE FROM extensions WHERE student_id = ?", {student_id}).step();
        return;
    }
    // One statement both grants and changes: a second extension for the same student replaces both
    // times, including a closing time that is no longer given.
    statement(db, file,
              "INSERT INTO extensions (student_id, due, closes) VALUES (?, ?, ?) "
              "ON CONFLICT (student_id) DO UPDATE SET due = excluded.due, closes = excluded.closes",
              {student_id, utc_time(granted->due),
               granted->closes ? utc_time(*granted->closes) : std::string()})
        .step();
}

void keep_extension(const std::string& file, const std::string& student_id,
                    const std::optional<extension>& granted) {
    const database_handle db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    run(db.get(), file, "PRAGMA journal_mode=WAL");
    // Made by the server or by the first serve --extend, whichever comes
    // first.
    lay_out_course_tables(db.get(), file);
    keep_extension_in(db.get(), file, student_id, granted);
}

bool is_course_database(const std::string& file) {
    // The length is given because the header ends in a zero byte, which a plain literal would
    // drop: 15 characters and the zero make 16.
    static constexpr std::string_view header{"SQLite format 3\0", 16};
    std::ifstream in(file, std::ios::binary);
    char start[16] = {};
    // A file that is missing or shorter than 16 bytes fails the read and gives false.
    return in.read(start, sizeof start) && std::string_view(start, sizeof start) == header;
}

course_record read_course_record(const std::string& file) {
    const database_handle db = open_database(file, SQLITE_OPEN_READONLY);
    return {hand_ins_in(db.get(), file), settings_in(db.get(), file)};
}

course_settings kept_course_settings(const std::string& file) {
    // Checked first because a read-only open does not create the file: before the first start
    // there are just the defaults.
    if (!std::filesystem::exists(file)) {
        return {};
    }
    const database_handle db = open_database(file, SQLITE_OPEN_READONLY);
    return settings_in(db.get(), file);
}

void back_up_course_database(const std::string& file, const std::filesystem::path& copy) {
    namespace fs = std::filesystem;
    if (!fs::exists(file)) {
        throw refusal(file + ": no such file; the course server makes it when it first starts");
    }
    std::error_code ignored;
    // The partial file sits in the destination's own folder, so the rename stays within one file
    // system. For backups/term.db it is backups/.term.db.incomplete; for a bare term.db the folder
    // is the current one.
    const fs::path parent = copy.has_parent_path() ? copy.parent_path() : fs::path(".");
    const fs::path partial = parent / ("." + copy.filename().string() + ".incomplete");
    try {
        // Kept apart from the larger try below: if the partial file cannot be made, it may belong
        // to another backup, and must not be removed by the cleanup there.
        write_private_file(partial, ""); // an empty file is a database with nothing in it
    } catch (const fs::filesystem_error& failure) {
        throw refusal(partial.string() + ": cannot be made (" + failure.code().message() +
                      "); if it is a backup that was cut short, remove it and back up again");
    }
    try {
        const database_handle from = open_database(file, SQLITE_OPEN_READONLY);
        {
            // The inner block closes this connection before the file is flushed and renamed, so
            // SQLite has nothing left to write to it.
            const database_handle into = open_database(partial.string(), SQLITE_OPEN_READWRITE);
            // In one step: one read of the database as it stands when it begins.
            sqlite3_backup* backup = sqlite3_backup_init(into.get(), "main", from.get(), "main");
            // A step of -1 copies all pages at once. If the backup could not begin, the step
            // counts as failed, and finishing a null backup does nothing.
            const int stepped = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
            const int finished = sqlite3_backup_finish(backup);
            if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
                throw refusal(copy.string() + ": " + sqlite3_errmsg(into.get()) +
                              "; check that the disk has room");
            }
            // Set after the copy, which overwrites the whole target, header included, with the
            // source's pages.
            run(into.get(), partial.string(),
                ("PRAGMA application_id = " + std::to_string(course_backup_application_id))
                    .c_str());
            // When it was made, for restore to tell; restore takes it out again.
            run(into.get(), partial.string(),
                "CREATE TABLE IF NOT EXISTS backup_made (at TEXT NOT NULL); "
                "DELETE FROM backup_made");
            statement(into.get(), partial.string(), "INSERT INTO backup_made (at) VALUES (?)",
                      {utc_time(seconds_now())})
                .step();
            // The copied pages carry the source's write-ahead mode; leaving it makes the backup
            // one file that needs no log beside it.
            run(into.get(), partial.string(), "PRAGMA journal_mode=DELETE");
        }
        // The contents are flushed before the rename and the folder after it, so that a power cut
        // does not leave the final name on a half-written file.
        flush_to_disk(partial);
        fs::rename(partial, copy);
        flush_to_disk(parent);
    } catch (...) {
        // After a successful rename there is nothing under this name, so a failure in the last
        // flush leaves the finished copy in place.
        fs::remove(partial, ignored); // ours, made above
        throw;
    }
}
