// `login_gate_batch mapping`: each student's roster row beside the file name
// of their bundle and their access code, for a mail merge or an upload.
#include "base/refusal.h"
#include "batch/access_codes.h"
#include "batch/batch.h"
#include "batch/students_table.h"
#include "batch_format.h"
#include "commands/command.h"
#include "files/csv.h"
#include "files/whole_folder.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Builds one table for a whole batch and writes it out: the batch in DIR is read, students_table
// makes the rows, and table_text turns them into text in the style the batch was read with. Making
// the rows can also change the batch's access codes file, since a student without a code is given
// one. That file's earlier state is therefore taken first, and put back when the table cannot be
// written. Messages go to standard error, which leaves standard output to the table alone when
// FILE is -.
int write_mapping(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("mapping takes a DIR and a FILE");
    }
    const fs::path dir = parsed.operands[0];
    const batch folder = read_whole_batch(dir);
    // Has to stand before students_table: taken after it, this would already hold the new codes,
    // and put_back would undo nothing.
    const file_before before(dir / access_codes_file);
    const std::vector<std::vector<std::string>> rows = students_table(folder, std::cerr);
    try {
        write_output(parsed.operands[1], table_text(rows, folder.style), out);
    } catch (...) {
        // A table that was not written hands out no codes, so those given for it are dropped
        // again. The bare throw then passes on the same exception, whatever its type.
        before.put_back();
        throw;
    }
    std::cerr << "wrote the bundles of " << folder.sets.size() << " students beside their "
              << folder.id_column << " to " << parsed.operands[1] << '\n';
    return 0;
}

} // namespace

// extern gives this const object external linkage, so that other files can name it; a const at
// namespace scope has internal linkage by default.
extern const command mapping_command{
    "mapping", "pair each student's roster row with their bundle and access code",
    "usage: login_gate_batch mapping DIR FILE\n"
    "\n"
    "Writes FILE (- for standard output), a CSV with each student's ID, under\n"
    "the header of the batch's ID column, the further columns of the batch's\n"
    "roster (such as a name or an e-mail address), the file name of the\n"
    "student's bundle and the access code that signs them in to the course\n"
    "server (login_gate_batch serve): ready for a mail merge or an upload. It\n"
    "is written as the class list was (its encoding, byte-order mark,\n"
    "separator and line ends), so that a spreadsheet opens it right. The dist\n"
    "workflow writes it beside the manifest, as students.csv. FILE appears\n"
    "whole or not at all, readable by you alone.\n"
    "A student who has no access code yet is given one, kept in\n"
    "DIR/access_codes.csv, so that each code stays the same at every bundling.\n"
    "A cell that starts with =, +, -, @, a tab or a carriage\n"
    "return, also after spaces or after a comma, a semicolon, a tab or a line\n"
    "break in it, has a ' put before that character, and one that holds a\n"
    "comma, a semicolon or a tab is quoted, so that a spreadsheet shows it\n"
    "and never runs it as a formula, whatever separator it splits at.\n"
    "\n"
    "  -h, --help  show this help\n",
    write_mapping};
