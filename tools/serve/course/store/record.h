#pragma once

#include "grading/grades.h"
#include "serve/course/store/course_settings.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The course server's record in the batch folder: each hand-in, each
// student's downloads and the sessions signed in, in one SQLite database,
// so that a restart or a power cut loses none of what a student was shown.
// These read it; the live server writes it through course_store.
inline constexpr std::string_view course_database_file = "course.sqlite";

// Whether `file` is an SQLite database (by its first bytes), not a CSV file.
bool is_course_database(const std::string& file);

// The database `file` as grade reads it: the hand-ins in the order they
// came, and the settings the server kept. Throws refusal naming the file.
struct course_record {
    std::vector<submission> hand_ins;
    course_settings settings;
};
course_record read_course_record(const std::string& file);

// The settings kept in the database `file`; none when there is no file yet.
course_settings kept_course_settings(const std::string& file);

// The same, from the open database `db` of `file`.
std::vector<submission> hand_ins_in(sqlite3* db, const std::string& file);
course_settings settings_in(sqlite3* db, const std::string& file);
// `student_id`'s hand-ins alone, in the order they came, from `db`.
std::vector<submission> hand_ins_in(sqlite3* db, const std::string& file,
                                    const std::string& student_id);

// Grants `student_id` their own deadlines in the database `file` (made if
// there is none yet), or takes them back with none; a server running on
// it takes them up with its next request that needs them.
void keep_extension(const std::string& file, const std::string& student_id,
                    const std::optional<extension>& granted);

// The same, in the open database `db`, whose tables are laid out.
void keep_extension_in(sqlite3* db, const std::string& file, const std::string& student_id,
                       const std::optional<extension>& granted);
std::map<std::string, extension> extensions_in(sqlite3* db, const std::string& file);

// The mark of a backup that login_gate_batch backup made, in the header
// SQLite keeps (PRAGMA application_id): the one kind of file a backup
// replaces. The course server's own database has none (0).
inline constexpr std::int32_t course_backup_application_id = 0x4C47424B; // "LGBK"

// Copies the database `file`, while the server may be writing it, into
// `copy`, marked with course_backup_application_id: every hand-in committed
// before the copy began is in it. `copy` appears whole or not at all,
// readable by its owner alone, in place of what is there: the caller has
// made sure that is an older backup, or nothing. Throws refusal naming the
// file.
void back_up_course_database(const std::string& file, const std::filesystem::path& copy);
