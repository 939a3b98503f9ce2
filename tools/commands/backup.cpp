// `login_gate_batch backup`: a copy of the course server's database, taken
// while the server runs.
#include "batch/batch.h"
#include "command.h"
#include "serve/course/record.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// The stream for results goes unnamed because nothing is printed on it; the one message goes to
// standard error.
int back_up(const std::vector<std::string>& arguments, std::ostream&) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("backup takes a DIR and a FILE");
    }
    // The whole batch is read although only its folder path is used: whatever read_whole_batch
    // throws ends the command before a copy is begun.
    const batch folder = read_whole_batch(parsed.operands[0]);
    const std::string database = (folder.dir / course_database_file).string();
    back_up_course_database(database, parsed.operands[1]);
    // Reached only when back_up_course_database returns, so the message stands for a finished
    // copy; an exception from it passes on to the caller of back_up.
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
    "whole or not at all, readable by you alone; an older backup there is\n"
    "replaced, any other file refused. login_gate_batch grade DIR FILE grades\n"
    "it. To restore, stop the server, then run Debian's sqlite3:\n"
    "  sqlite3 DIR/course.sqlite \".restore 'FILE'\"\n"
    "\n"
    "  -h, --help  show this help\n",
    back_up};
