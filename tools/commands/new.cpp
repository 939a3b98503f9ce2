// `login_gate_batch new`: a batch of parameter sets, drawn afresh for the
// students of a roster, in a folder of its own.
#include "base/refusal.h"
#include "batch/key_draw.h"
#include "batch/parameter_set.h"
#include "batch/roster.h"
#include "batch_format.h"
#include "commands/bundling_step.h"
#include "commands/command.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "files/whole_folder.h"

#include <filesystem>
#include <iostream>

namespace {

// Turns a roster into a new batch folder: the roster's text is read once and parsed into students,
// parameter sets are drawn for them, and every file is gathered in memory before
// write_whole_folder writes them together. The checks of the arguments and the roster come first,
// so a mistake in either ends the run before anything is written. The folder also gets the
// roster's own text and the name of its ID column, which is what it takes to read that roster
// again. At the end the user is told the next step, as bundling_step words it.
int make_batch(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {"--id-column"});
    if (parsed.operands.size() != 2) {
        throw usage_error("new takes a ROSTER and a DIR");
    }
    const std::string& roster_file = parsed.operands[0];
    const std::string& dir = parsed.operands[1];
    const std::string id_column = parsed.option("--id-column", "student_id");
    // Catches the two operands given in the wrong order, when DIR is a folder that exists already.
    // A path that does not exist passes here and is left to read_whole_file.
    if (std::filesystem::is_directory(roster_file)) {
        throw usage_error(roster_file + " is a folder: new takes the ROSTER (a CSV file) first, "
                                        "then the DIR of the new batch");
    }
    const std::string roster_text = read_whole_file(roster_file);
    // Declared outside the try because the students and the count of skipped rows are used after
    // it.
    roster given;
    try {
        given = read_roster(roster_text, id_column);
    } catch (const roster_error& error) {
        // read_roster is handed only text and a column name, so the file's name is put before its
        // message here. Exceptions of other types pass through unchanged.
        throw refusal(roster_file + ": " + error.what());
    }
    tell_rows_without_id(given.rows_without_id, roster_file, id_column, std::cerr);
    const std::vector<student>& students = given.students;

    const std::vector<parameter_set> sets = draw_sets(students, {});
    std::vector<folder_file> files;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // i counts from 0 and the names from 1. The total sets the width of the number: the first
        // set is 01.json in a batch of 30 and 001.json in one of 120.
        files.push_back({set_file_name(i + 1, sets.size()), set_file_text(sets[i])});
    }
    // A copy, byte for byte, in its own encoding: what the tool writes for
    // people is written in it too, and rows added later (add) as well.
    files.push_back({std::string(batch_format::roster_copy), roster_text});
    // The name may have come from --id-column alone, and nothing in the roster's text says which
    // of its headers was meant.
    files.push_back({std::string(batch_format::id_column_record), id_column + "\n"});
    write_whole_folder(dir, files, std::cerr);
    out << "made " << sets.size() << (sets.size() == 1 ? " parameter set" : " parameter sets")
        << " in " << dir
        << "; build and bundle their programs for the students with: " << bundling_step(dir)
        << '\n';
    return 0;
}

} // namespace

// The limits in this help are macros that expand to string literals, which the compiler joins to
// the literals on either side, so they need no formatting when the program runs.
extern const command new_batch_command{
    "new", "make a new batch for the students of a roster",
    "usage: login_gate_batch new [--id-column NAME] ROSTER DIR\n"
    "\n"
    "Makes a new batch in DIR: one parameter set for each student of ROSTER,\n"
    "01.json, 02.json, ... in the roster's order (001.json ... for more than\n"
    "99 students); roster.csv, a copy of ROSTER; and\n"
    "" LOGIN_GATE_ID_COLUMN_RECORD_TEXT ", the header of its student ID column. Every key\n"
    "table and password position is drawn from the kernel's random source.\n"
    "DIR must not exist, or be an empty folder; it appears whole or not at\n"
    "all, readable by you alone. A DIR that is a symbolic link is refused and\n"
    "left as it is: give the folder itself.\n"
    "\n"
    "ROSTER is a CSV file with a header row, as a learning-management system or\n"
    "a spreadsheet exports it: UTF-8, or UTF-16 with its byte-order mark; fields\n"
    "between commas, semicolons or tabs; headers in any case. Rows without a\n"
    "student ID (a Points Possible row, a test student) are skipped and counted.\n"
    "Its columns:\n"
    "  student_id        " LOGIN_GATE_STUDENT_ID_DIGITS_TEXT
    " digits (another header: --id-column NAME)\n"
    "  password_length   " LOGIN_GATE_PASSWORD_LENGTH_TEXT
    "; drawn when the column or the field is empty\n"
    "  key_table_length  " LOGIN_GATE_KEY_TABLE_LENGTH_TEXT
    "; drawn when the column or the field is empty\n"
    "Any other column is kept in the copy, for the mapping of bundles.\n"
    "\n"
    "  --id-column NAME  the header of the student ID column\n"
    "  -h, --help        show this help\n",
    make_batch};
