// `login_gate_batch backup`: a copy of the course server's database, taken
// while the server runs, into a new file or over an older backup of its own.
#include "base/refusal.h"
#include "batch/batch.h"
#include "commands/backup_file.h"
#include "commands/command.h"
#include "serve/course/store/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

constexpr const char* choose_another = "; choose a new file name";

// Refuses `copy` unless it is nothing yet or an older backup that backup
// made: never a course server's database, running or not, never `database`
// under another name, never what is not a file of its own.
void check_replaceable(const std::string& database, const std::string& copy) {
    const fs::path name = fs::path(copy).filename();
    if (name.empty() || name == "." || name == "..") {
        throw refusal(copy + ": names a folder, not a file; give the backup's file name");
    }
    if (name == course_database_file) {
        throw refusal(copy + ": is named " + std::string(course_database_file) +
                      ", as a course server's database is, which a backup never replaces" +
                      choose_another);
    }
    struct stat found {};
    if (::lstat(copy.c_str(), &found) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw refusal(copy + ": cannot be looked at (" + std::strerror(errno) + ")" +
                      choose_another);
    }
    if (S_ISLNK(found.st_mode)) {
        throw refusal(copy + ": is a symbolic link, which a backup never replaces; give the file "
                             "it points to, or a new file name");
    }
    if (!S_ISREG(found.st_mode)) {
        throw refusal(copy + ": is " + kind_of(found) +
                      ", not a backup made by login_gate_batch backup" + choose_another);
    }
    struct stat source {};
    if (::stat(database.c_str(), &source) == 0 && source.st_dev == found.st_dev &&
        source.st_ino == found.st_ino) {
        throw refusal(copy + ": is " + database + " itself, the database backed up" +
                      choose_another);
    }
    switch (contents_of(copy, found, choose_another)) {
    case sqlite_contents::own_backup:
        return;
    case sqlite_contents::other_database:
        throw refusal(copy +
                      ": is not a backup made by login_gate_batch backup (another SQLite "
                      "database)" +
                      choose_another);
    case sqlite_contents::no_database:
        throw refusal(copy +
                      ": is not a backup made by login_gate_batch backup (not an SQLite "
                      "database)" +
                      choose_another);
    }
}

int back_up(const std::vector<std::string>& arguments, std::ostream&) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("backup takes a DIR and a FILE");
    }
    const batch folder = read_whole_batch(parsed.operands[0]);
    const std::string database = (folder.dir / course_database_file).string();
    check_replaceable(database, parsed.operands[1]);
    back_up_course_database(database, parsed.operands[1]);
    std::cerr << "backed up " << database << " to " << parsed.operands[1] << '\n';
    return 0;
}

} // namespace

extern const command backup_command{
    "backup", "copy the course server's database, also while it runs",
    "usage: login_gate_batch backup DIR FILE\n"
    "\n"
    "Copies DIR/course.sqlite, the course server's record of hand-ins,\n"
    "downloads and sessions, into FILE, also while the server runs: every\n"
    "hand-in it answered before the copy began is in it. (A plain copy of\n"
    "the file can miss hand-ins still in its write-ahead log.) FILE appears\n"
    "whole or not at all, readable by you alone. FILE is a new file, or an\n"
    "older backup, which is replaced: backup marks each it makes (SQLite's\n"
    "application ID). Anything else is refused and left as it is: another\n"
    "file or SQLite database, any file named course.sqlite (a course\n"
    "server's database, running or not), DIR/course.sqlite under another\n"
    "name, a symbolic link, a folder, a pipe or a device.\n"
    "login_gate_batch grade DIR FILE grades it. To restore, stop the server,\n"
    "then run Debian's sqlite3:\n"
    "  sqlite3 DIR/course.sqlite \".restore 'FILE'\"\n"
    "\n"
    "  -h, --help  show this help\n",
    back_up};
