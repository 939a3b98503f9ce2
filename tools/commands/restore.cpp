// `login_gate_batch restore`: a backup that `backup` made put in place of
// the course server's database, while no server runs on the batch; the
// database it replaces is kept, and what it held that the backup lacks is
// counted.
#include "base/course_time.h"
#include "base/refusal.h"
#include "batch/access_codes.h"
#include "batch/batch.h"
#include "commands/backup_file.h"
#include "commands/command.h"
#include "files/hidden_names.h"
#include "files/private_files.h"
#include "serve/course/store/record.h"
#include "serve/server_lock.h"
#include "serve/sqlite/sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* give_a_backup =
    "; give a backup of this batch that login_gate_batch backup made";

// The files SQLite keeps beside a database: its write-ahead log and the
// index of it, and a rollback journal. Each goes with its database.
constexpr const char* companions[] = {"", "-wal", "-shm", "-journal"};

fs::path with_suffix(const fs::path& file, const char* suffix) {
    return fs::path(file.string() + suffix);
}

// Refuses `backup` unless it is a regular file that backup made, of this
// batch: every student it names has a set in `folder`.
void check_backup(const std::string& backup, const fs::path& database, const batch& folder) {
    struct stat found {};
    if (::stat(backup.c_str(), &found) != 0) {
        throw refusal(backup + ": cannot be looked at (" + std::strerror(errno) + ")" +
                      give_a_backup);
    }
    if (!S_ISREG(found.st_mode)) {
        throw refusal(backup + ": is " + kind_of(found) +
                      ", not a backup made by login_gate_batch backup" + give_a_backup);
    }
    struct stat live {};
    if (::stat(database.c_str(), &live) == 0 && live.st_dev == found.st_dev &&
        live.st_ino == found.st_ino) {
        throw refusal(backup + ": is " + database.string() +
                      " itself, the database a restore replaces" + give_a_backup);
    }
    switch (contents_of(backup, found, give_a_backup)) {
    case sqlite_contents::own_backup:
        break;
    case sqlite_contents::other_database:
        throw refusal(backup +
                      ": is not a backup made by login_gate_batch backup (another "
                      "SQLite database)" +
                      give_a_backup);
    case sqlite_contents::no_database:
        throw refusal(backup +
                      ": is not a backup made by login_gate_batch backup (not an SQLite "
                      "database)" +
                      give_a_backup);
    }
    const database_handle db = open_database(backup, SQLITE_OPEN_READONLY);
    statement checked(db.get(), backup, "PRAGMA quick_check", {});
    if (!checked.step() || checked.text(0) != "ok") {
        throw refusal(backup + ": is damaged (SQLite's check: " + checked.text(0) + ")" +
                      give_a_backup + ", an older one if need be");
    }
    if (!has_table(db.get(), backup, "hand_ins")) {
        throw refusal(backup + ": holds no course server's record (no hand-ins table)" +
                      give_a_backup);
    }
    std::set<std::string> in_batch;
    for (const numbered_set& set : folder.sets) {
        in_batch.insert(set.params.student_id);
    }
    statement students(db.get(), backup, "SELECT DISTINCT student_id FROM hand_ins", {});
    while (students.step()) {
        if (in_batch.count(students.text(0)) == 0) {
            throw refusal(backup + ": holds hand-ins of " + students.text(0) +
                          ", who has no set in the batch, so it is the backup of another batch" +
                          give_a_backup);
        }
    }
}

// A name for the database replaced, beside it, that nothing has yet, with
// none of its companions' names taken either: course-replaced-TIME.sqlite.
fs::path name_for_replaced(const fs::path& dir) {
    const std::time_t now = static_cast<std::time_t>(seconds_now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int n = 1;; ++n) {
        const fs::path kept =
            dir / ("course-replaced-" + std::string(stamp) +
                   (n == 1 ? std::string() : "-" + std::to_string(n)) + ".sqlite");
        if (std::none_of(std::begin(companions), std::end(companions), [&](const char* suffix) {
                return fs::exists(fs::symlink_status(with_suffix(kept, suffix)));
            })) {
            return kept;
        }
    }
}

// The backup, copied by SQLite into a new private file beside `database`
// (0600, whatever the umask): a database of the server's own again, without
// the backup's mark and the time it was made.
fs::path write_restored(const std::string& backup, const fs::path& database) {
    const fs::path partial = hidden_beside(database);
    write_private_file(partial, ""); // an empty file is a database with nothing in it
    try {
        const database_handle from = open_database(backup, SQLITE_OPEN_READONLY);
        const database_handle into = open_database(partial.string(), SQLITE_OPEN_READWRITE);
        sqlite3_backup* copy = sqlite3_backup_init(into.get(), "main", from.get(), "main");
        const int stepped = copy ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
        const int finished = sqlite3_backup_finish(copy);
        if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
            throw refusal(database.string() + ": " + sqlite3_errmsg(into.get()) +
                          "; check that the disk has room; nothing was restored");
        }
        run(into.get(), partial.string(),
            "PRAGMA application_id = 0; DROP TABLE IF EXISTS backup_made; "
            "PRAGMA journal_mode=DELETE");
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored); // ours, made above
        throw;
    }
    flush_to_disk(partial);
    return partial;
}

// Puts `partial` in place of `database`; the database there, with its
// companions, goes under the name `kept`, nothing of it removed. Returns
// whether there was one. Until the last rename, a failure leaves the folder
// as it was (but for `partial`, which is removed).
bool put_in_place(const fs::path& partial, const fs::path& database, const fs::path& kept) {
    std::vector<const char*> moved;
    std::error_code ignored;
    try {
        for (const char* suffix : companions) {
            if (fs::exists(fs::symlink_status(with_suffix(database, suffix)))) {
                // A link first: never over a file, and the file stays where it is
                // until every name is made.
                fs::create_hard_link(with_suffix(database, suffix), with_suffix(kept, suffix));
                moved.push_back(suffix);
            }
        }
        // The log and the journal leave the database's name before the
        // backup takes it: a log beside a database not its own would be
        // read into it.
        for (const char* suffix : moved) {
            if (*suffix != '\0') {
                fs::remove(with_suffix(database, suffix));
            }
        }
        fs::rename(partial, database);
    } catch (const fs::filesystem_error& error) {
        for (const char* suffix : moved) {
            if (*suffix != '\0' && !fs::exists(fs::symlink_status(with_suffix(database, suffix)))) {
                fs::create_hard_link(with_suffix(kept, suffix), with_suffix(database, suffix),
                                     ignored);
            }
            fs::remove(with_suffix(kept, suffix), ignored);
        }
        fs::remove(partial, ignored);
        throw refusal(error.path1().string() + ": " + error.code().message() +
                      "; nothing was restored");
    }
    flush_to_disk(database.parent_path());
    return std::find_if(moved.begin(), moved.end(),
                        [](const char* suffix) { return *suffix == '\0'; }) != moved.end();
}

// What the database `kept` holds that the backup lacks: a count of each,
// by the rows of its tables not in the backup's.
struct lacked {
    const char* one;  // "hand-in", ...
    const char* many; // "hand-ins", ...
    const char* table;
    const char* count_sql; // the count, with the backup attached as b
};

constexpr lacked lacked_kinds[] = {
    {"hand-in", "hand-ins", "hand_ins",
     "SELECT count(*) FROM main.hand_ins WHERE id NOT IN (SELECT id FROM b.hand_ins)"},
    {"extension given, changed or taken back", "extensions given, changed or taken back",
     "extensions",
     "SELECT count(*) FROM (SELECT student_id FROM (SELECT * FROM main.extensions EXCEPT SELECT * "
     "FROM b.extensions) UNION SELECT student_id FROM (SELECT * FROM b.extensions EXCEPT SELECT * "
     "FROM main.extensions))"},
    {"sign-in", "sign-ins", "sign_ins",
     "SELECT count(*) FROM main.sign_ins WHERE outcome = '' AND id NOT IN (SELECT id FROM "
     "b.sign_ins)"},
    {"failed sign-in", "failed sign-ins", "sign_ins",
     "SELECT count(*) FROM main.sign_ins WHERE outcome != '' AND id NOT IN (SELECT id FROM "
     "b.sign_ins)"},
    {"first download", "first downloads", "downloads",
     "SELECT count(*) FROM main.downloads WHERE student_id NOT IN (SELECT student_id FROM "
     "b.downloads)"},
    {"LMS user bound to a student", "LMS users bound to students", "lti_users",
     "SELECT count(*) FROM (SELECT issuer, subject, student_id FROM main.lti_users EXCEPT SELECT "
     "issuer, subject, student_id FROM b.lti_users)"},
};

bool has_table_in(sqlite3* db, const std::string& file, const std::string& schema,
                  const char* table) {
    statement has(
        db, file,
        ("SELECT 1 FROM " + schema + ".sqlite_master WHERE type = 'table' AND name = ?").c_str(),
        {table});
    return has.step();
}

// "3 hand-ins, 1 sign-in", or empty when the backup lacks nothing. A table
// the backup has not (made since) counts whole. Throws refusal.
std::string lacking_of(const fs::path& kept, const std::string& backup) {
    const std::string file = kept.string();
    // Read-write, as the server opens it: a write-ahead log left beside it
    // is read in, whether or not the index of it is there.
    const database_handle db = open_database(file, SQLITE_OPEN_READWRITE);
    statement(db.get(), file, "ATTACH DATABASE ? AS b", {backup}).step();
    std::string told;
    for (const lacked& kind : lacked_kinds) {
        if (!has_table_in(db.get(), file, "main", kind.table)) {
            continue;
        }
        std::int64_t count = 0;
        if (has_table_in(db.get(), file, "b", kind.table)) {
            statement counted(db.get(), file, kind.count_sql, {});
            count = counted.step() ? counted.number(0) : 0;
        } else {
            statement counted(db.get(), file,
                              (std::string("SELECT count(*) FROM main.") + kind.table).c_str(), {});
            count = counted.step() ? counted.number(0) : 0;
        }
        if (count > 0) {
            told += (told.empty() ? "" : ", ") + std::to_string(count) + " " +
                    (count == 1 ? kind.one : kind.many);
        }
    }
    return told;
}

// When the backup was made, in the course's time, if it says.
std::string made_at(const std::string& backup) {
    const database_handle db = open_database(backup, SQLITE_OPEN_READONLY);
    const course_settings settings = settings_in(db.get(), backup);
    if (!settings.zone.empty() && known_time_zone(settings.zone)) {
        use_time_zone(settings.zone);
    }
    if (!has_table(db.get(), backup, "backup_made")) {
        return "";
    }
    statement select(db.get(), backup, "SELECT at FROM backup_made", {});
    const std::optional<unix_seconds> at =
        select.step() ? parsed_time(select.text(0)) : std::nullopt;
    return at ? page_time_to_the_second(*at) : "";
}

int restore(const std::vector<std::string>& arguments, std::ostream&) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("restore takes a DIR and a BACKUP");
    }
    const batch folder = read_whole_batch(parsed.operands[0]);
    const std::string& backup = parsed.operands[1];
    const fs::path database = folder.dir / course_database_file;
    // Held to the end: no server starts on the batch meanwhile.
    const server_lock no_server(folder.dir, "you restore a backup; nothing was restored");
    struct stat live {};
    if (::lstat(database.c_str(), &live) == 0 && !S_ISREG(live.st_mode)) {
        throw refusal(database.string() + ": is " + kind_of(live) +
                      ", not the course server's database; move it away, and restore again");
    }
    check_backup(backup, database, folder);
    const std::string made = made_at(backup);
    const fs::path kept = name_for_replaced(folder.dir);
    const fs::path partial = write_restored(backup, database);
    const bool replaced = put_in_place(partial, database, kept);

    std::cerr << "restored " << database.string() << " from " << backup
              << (made.empty() ? "" : ", a backup made " + made) << '\n';
    if (!replaced) {
        std::cerr << "there was no " << database.string()
                  << " before: nothing was replaced, and nothing came after the backup that can "
                     "be counted\n";
    } else {
        std::cerr << "the database it replaced is kept as " << kept.string() << '\n';
        std::string lacking;
        try {
            lacking = lacking_of(kept, backup);
            std::cerr << (lacking.empty()
                              ? "the backup lacks nothing that the database it replaced held\n"
                              : "the backup lacks what came after it: " + lacking +
                                    "; they are in " + kept.string() + " (login_gate_batch grade " +
                                    folder.dir.string() + " " + kept.string() + " grades it)\n");
        } catch (const refusal& error) {
            std::cerr << "what came after the backup cannot be counted: " << error.what() << '\n';
        }
    }
    std::cerr << "access codes renewed since the backup stay renewed: they are kept in "
              << (folder.dir / access_codes_file).string() << ", which a restore leaves as it is\n";
    return 0;
}

} // namespace

extern const command restore_command{
    "restore", "put a backup in place of the course server's database",
    "usage: login_gate_batch restore DIR BACKUP\n"
    "\n"
    "Puts BACKUP, a backup that login_gate_batch backup made of the batch in\n"
    "DIR, in place of DIR/course.sqlite, the course server's database: when\n"
    "its disk failed, or it was lost. No server may run on DIR meanwhile:\n"
    "while one does, restore names it and changes nothing. The database it\n"
    "replaces is kept, with its write-ahead log, beside it as\n"
    "DIR/course-replaced-TIME.sqlite (TIME in UTC), whose path it prints;\n"
    "nothing is removed. Then it tells what that database held that BACKUP\n"
    "lacks, counted: hand-ins, extensions given, changed or taken back,\n"
    "sign-ins, first downloads and LMS users bound since the backup was made.\n"
    "They stay in the kept database, which grade reads. Access codes renewed\n"
    "since stay renewed: they are kept in DIR/access_codes.csv, which a\n"
    "restore leaves as it is. DIR/course.sqlite appears whole or not at all,\n"
    "readable by you alone. Refused, and nothing changed: anything but a\n"
    "backup that backup made (another SQLite database, another file, a\n"
    "folder, a pipe), a damaged one, and a backup of another batch (one\n"
    "holding hand-ins of students with no set in DIR).\n"
    "\n"
    "  -h, --help  show this help\n",
    restore};
