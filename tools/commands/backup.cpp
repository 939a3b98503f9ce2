// `login_gate_batch backup`: a copy of the course server's database, taken
// while the server runs, into a new file or over an older backup of its own.
#include "base/course_time.h"
#include "base/refusal.h"
#include "batch/batch.h"
#include "commands/backup_file.h"
#include "commands/command.h"
#include "files/private_files.h"
#include "serve/course/store/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <regex>
#include <vector>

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
    // Judged by the name alone, before the file is looked at, so the name is refused even where
    // nothing exists yet.
    if (name == course_database_file) {
        throw refusal(copy + ": is named " + std::string(course_database_file) +
                      ", as a course server's database is, which a backup never replaces" +
                      choose_another);
    }
    struct stat found {};
    // lstat looks at the link itself, so a link is refused below even if it points to nothing;
    // stat would report that one as ENOENT and let it pass as a new file.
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
    // Device and inode together identify a file, so a hard link to the database is caught whatever
    // its name. If the database cannot be looked at, the comparison is skipped.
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

// The backups `--keep` made of the batch `name` in `folder`, oldest first:
// named NAME-TIME.sqlite, regular files, marked as backup marks them.
std::vector<fs::path> kept_backups(const fs::path& folder, const std::string& name) {
    // The name is escaped so that its characters match literally: "cs.101" becomes "cs\.101" and
    // does not match "cs-101". A whole match is then, for instance, "cs.101-TIME-2.sqlite".
    const std::regex named(
        std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?\\.sqlite");
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        struct stat looked_at {};
        const std::string file = entry.path().string();
        // The tests stop at the first that fails. A file with another name is thus never opened,
        // which matters because contents_of throws on a file it cannot open.
        if (std::regex_match(entry.path().filename().string(), named) &&
            ::lstat(file.c_str(), &looked_at) == 0 && S_ISREG(looked_at.st_mode) &&
            contents_of(file, looked_at, "") == sqlite_contents::own_backup) {
            found.push_back(entry.path());
        }
    }
    // By time, then by the number that tells apart two of one second.
    const auto order = [&](const fs::path& file) {
        // Past the name and its dash, the first 16 characters are the time (8 digits, T, 6 digits,
        // Z), which sorts as text in order of time. The number after the next dash is compared as
        // a number, so -10 follows -9; a file without one counts as 1, and stoul stops at the dot
        // of ".sqlite".
        const std::string rest = file.filename().string().substr(name.size() + 1);
        const std::size_t dash = rest.find('-');
        return std::make_pair(rest.substr(0, 16),
                              dash == std::string::npos ? 1UL : std::stoul(rest.substr(dash + 1)));
    };
    std::sort(found.begin(), found.end(), [&](const fs::path& one, const fs::path& other) {
        return order(one) < order(other);
    });
    return found;
}

// A new backup in `folder` (made, private, if it is not there), named
// after the batch and the time; then the oldest of those it made beyond
// `keep` removed, and nothing else.
void back_up_into(const batch& folder, const std::string& database, const fs::path& into,
                  std::size_t keep) {
    struct stat found {};
    // With lstat, a link to a folder is refused too, as it is no folder itself. A folder is made
    // only on ENOENT; on another error make_private_folder is not called.
    if (::lstat(into.c_str(), &found) != 0) {
        if (errno != ENOENT || !make_private_folder(into)) {
            throw refusal(into.string() + ": cannot be made (" + std::strerror(errno) +
                          "); give a folder of yours for the backups");
        }
    } else if (!S_ISDIR(found.st_mode)) {
        throw refusal(into.string() + ": is " + kind_of(found) +
                      ", not a folder; with --keep, give the folder of the backups");
    }
    const std::string name = batch_name(folder.dir);
    const std::time_t now = static_cast<std::time_t>(seconds_now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    fs::path copy;
    // The empty `copy` lets the first round in. The first name has no number, the next ends in -2,
    // then -3, until one is free; symlink_status makes a dangling link count as taken.
    for (int n = 1; copy.empty() || fs::exists(fs::symlink_status(copy)); ++n) {
        copy = into / (name + "-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".sqlite");
    }
    // The new backup is made before old ones are removed, so if it throws, none is lost. It is
    // then among those kept_backups finds and counts towards `keep`.
    back_up_course_database(database, copy);
    std::cerr << "backed up " << database << " to " << copy.string() << '\n';
    const std::vector<fs::path> made = kept_backups(into, name);
    // Written as a sum because `made.size() - keep` would wrap around when fewer than `keep`
    // exist. With 5 backups and `keep` 3, indexes 0 and 1 are removed, the two oldest.
    for (std::size_t i = 0; i + keep < made.size(); ++i) {
        fs::remove(made[i]);
        std::cerr << "removed " << made[i].string() << ", the oldest beyond " << keep << '\n';
    }
}

int back_up(const std::vector<std::string>& arguments, std::ostream&) {
    const parsed_arguments parsed = parse_arguments(arguments, {"--keep"});
    if (parsed.operands.size() != 2) {
        throw usage_error(parsed.given("--keep") ? "backup --keep N takes a DIR and a FOLDER"
                                                 : "backup takes a DIR and a FILE");
    }
    // Zero stands for no --keep, which works because a given 0 is refused.
    std::size_t keep = 0;
    if (parsed.given("--keep")) {
        const std::string given = parsed.option("--keep", "");
        // The length is tested first, so stoul gets at most four digits and cannot overflow; it
        // gets at least one, since parse_arguments refuses an empty value. "0012" is accepted as
        // 12, "0000" refused.
        if (given.size() > 4 || given.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(given) == 0) {
            throw usage_error("--keep takes how many backups to keep, from 1 to 9999, not \"" +
                              given + "\"");
        }
        keep = std::stoul(given);
    }
    const batch folder = read_whole_batch(parsed.operands[0]);
    const std::string database = (folder.dir / course_database_file).string();
    if (keep > 0) {
        back_up_into(folder, database, parsed.operands[1], keep);
        return 0;
    }
    // An existing FILE may be replaced, so it is checked first; back_up_into needs no such check,
    // as it picks a name that is free.
    check_replaceable(database, parsed.operands[1]);
    back_up_course_database(database, parsed.operands[1]);
    std::cerr << "backed up " << database << " to " << parsed.operands[1] << '\n';
    return 0;
}

} // namespace

// The range in the help text is the one back_up enforces by its limit of four digits, and the
// pattern cs101-TIME.sqlite is the one back_up_into writes and kept_backups reads back; change
// them together.
extern const command backup_command{
    "backup", "copy the course server's database, also while it runs",
    "usage: login_gate_batch backup DIR FILE\n"
    "       login_gate_batch backup --keep N DIR FOLDER\n"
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
    "login_gate_batch grade DIR FILE grades it; login_gate_batch restore DIR\n"
    "FILE puts it back in place, once the server is stopped.\n"
    "With --keep N, the backup is a new file in FOLDER (made, yours alone,\n"
    "if it is not there), named after DIR and the time (cs101-TIME.sqlite,\n"
    "TIME in UTC); then the oldest of those beyond N are removed: files of\n"
    "that name that backup marked, and nothing else. The installed service's\n"
    "timer takes one so each hour.\n"
    "\n"
    "  --keep N    keep the last N backups in FOLDER (1 to 9999)\n"
    "  -h, --help  show this help\n",
    back_up};
