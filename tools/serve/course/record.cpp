/*
 * Reads a course database without changing it: rows of hand-ins become submissions, and rows of
 * name and value become settings. Both readers open the file read-only for the length of one call
 * and share one settings lookup, which leaves the defaults for whatever is absent. A separate
 * check looks only at a file's first bytes, without SQLite.
 */
#include "serve/course/record.h"

#include "course_time.h"
#include "serve/course/sqlite.h"

#include <filesystem>
#include <fstream>

std::vector<submission> hand_ins_in(sqlite3* db, const std::string& file) {
    statement select(db, file, "SELECT student_id, answer, at FROM hand_ins ORDER BY id", {});
    std::vector<submission> hand_ins;
    while (select.step()) {
        hand_ins.push_back({select.text(0), select.text(1), parsed_time(select.text(2))});
    }
    return hand_ins;
}

// The course's settings; a database from before they were kept has none.
course_settings settings_in(sqlite3* db, const std::string& file) {
    course_settings kept;
    // Asked first, because SQLite fails to prepare a SELECT from a table that does not exist.
    statement has(db, file, "SELECT 1 FROM sqlite_master WHERE name = 'settings'", {});
    if (!has.step()) {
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
        }
    }
    return kept;
}

bool is_course_database(const std::string& file) {
    // The length 16 is given because the header ends in a NUL byte, where a view made from the
    // bare literal would stop, at 15.
    static constexpr std::string_view header{"SQLite format 3\0", 16};
    std::ifstream in(file, std::ios::binary);
    char start[16] = {};
    // A file of fewer than 16 bytes fails the read and gives false.
    return in.read(start, sizeof start) && std::string_view(start, sizeof start) == header;
}

course_record read_course_record(const std::string& file) {
    const database_handle db(open_database(file, SQLITE_OPEN_READONLY), sqlite3_close);
    return {hand_ins_in(db.get(), file), settings_in(db.get(), file).times};
}

course_settings kept_course_settings(const std::string& file) {
    if (!std::filesystem::exists(file)) {
        return {};
    }
    const database_handle db(open_database(file, SQLITE_OPEN_READONLY), sqlite3_close);
    return settings_in(db.get(), file);
}
