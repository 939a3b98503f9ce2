#include "serve/course/store/database.h"

#include "serve/course/store/schema.h"

course_database::course_database(const std::filesystem::path& file, clock_reading now)
    : file_(file.string()), now_(std::move(now)),
      writer_(open_database(file_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX)) {
    // Sessions and downloads reach the disk with the next hand-in, or
    // at the latest when the log is folded into the database: a power
    // cut may cost a student a sign-in, never a hand-in (see
    // hand_in_writer::commit).
    run(writer_.get(), file_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // A database restored from a backup is a backup no more: backup
    // must never take it for one of its own and replace it.
    run(writer_.get(), file_, "PRAGMA application_id = 0;");
    lay_out_course_tables(writer_.get(), file_);
    reader_ = open_database(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
}

database_handle course_database::own_reader() const {
    return open_database(file_, SQLITE_OPEN_READONLY);
}
