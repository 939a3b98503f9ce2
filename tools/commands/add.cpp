// `login_gate_batch add`: parameter sets for the students of a roster who
// have none yet, added to a batch after its last set.
#include "base/refusal.h"
#include "batch/batch.h"
#include "batch/batch_folder.h"
#include "batch/key_draw.h"
#include "batch/roster.h"
#include "batch_format.h"
#include "commands/bundling_step.h"
#include "commands/command.h"
#include "files/csv.h"
#include "files/hidden_names.h"
#include "files/private_files.h"
#include "files/read_file.h"
#include "files/whole_folder.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// `row` of the roster `given`, laid out in the columns of the roster `copy`:
// by header, the ID in the copy's ID column, empty where `given` has no such
// column.
std::vector<std::string> in_columns_of(const roster& copy, const roster& given,
                                       const std::string& student_id,
                                       const std::vector<std::string>* row) {
    std::vector<std::string> cells;
    for (std::size_t column = 0; column < copy.header.size(); ++column) {
        const auto source =
            std::find_if(given.header.begin(), given.header.end(), [&](const std::string& header) {
                return same_header(header, copy.header[column]);
            });
        // The ID column is settled before any header match, so the ID is filled in even when `row`
        // is null or `given` heads its IDs differently. With a copy of name, student_id, email and
        // a `given` of student_id, name, the cells are the name, the ID and an empty one.
        if (column == copy.id_column) {
            cells.push_back(student_id);
        } else if (row != nullptr && source != given.header.end()) {
            cells.push_back((*row)[static_cast<std::size_t>(source - given.header.begin())]);
        } else {
            cells.emplace_back();
        }
    }
    return cells;
}

// The roster copy with a row for every set it does not name yet (those
// before `joining`, where an earlier `add` was cut off, and then `joining`),
// each as `given` has it, in the copy's columns, separator and line ends.
std::string extended_copy(const std::string& copy_text, const roster& copy, const roster& given,
                          const std::vector<numbered_set>& batch,
                          const std::vector<parameter_set>& joining) {
    const table_style style = style_of(copy_text);
    std::string text = as_utf8(copy_text); // rows are added in UTF-8, then written as it was
    // A copy whose last line has no line end would otherwise get the first new row glued to that
    // line.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
        text += style.line_end;
    }
    std::map<std::string, const std::vector<std::string>*> row_of;
    for (const student& each : given.students) {
        row_of.emplace(each.student_id, &each.fields);
    }
    std::vector<std::string> unnamed;
    // Counts on the copy's rows standing in the order of the sets, so that its row count is the
    // index of the first set without a row. With 30 rows and 32 sets, the sets at indexes 30 and
    // 31 are named here, before those of `joining`.
    for (std::size_t i = copy.students.size(); i < batch.size(); ++i) {
        unnamed.push_back(batch[i].params.student_id);
    }
    for (const parameter_set& set : joining) {
        unnamed.push_back(set.student_id);
    }
    for (const std::string& id : unnamed) {
        // A set left from an earlier add may belong to a student whom this roster does not list;
        // the row then has the ID alone and the other cells empty.
        const auto row = row_of.find(id);
        std::string line =
            csv_line(in_columns_of(copy, given, id, row == row_of.end() ? nullptr : row->second),
                     style.separator);
        // The last character of csv_line's result gives way to the copy's own line end, which may
        // be longer, as CRLF is.
        text += line.substr(0, line.size() - 1) + style.line_end;
    }
    return encoded_as(text, style.encoding);
}

// A file that add writes into a batch: a set, or the roster copy.
bool is_batch_file(const std::string& name) {
    return name == batch_format::roster_copy || is_set_file_name(name);
}

// Reads and checks everything first and writes last, in one call of add_to_folder, so a refusal on
// the way leaves the sets and the roster copy as they were. The folder's lock is held until the
// function returns.
int add_students(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {"--id-column"});
    if (parsed.operands.size() != 2) {
        throw usage_error("add takes a ROSTER and a DIR");
    }
    const std::string& roster_file = parsed.operands[0];
    const fs::path dir = parsed.operands[1];
    if (fs::is_directory(roster_file) && !fs::is_directory(dir)) {
        throw usage_error(roster_file + " is a folder: add takes the ROSTER (a CSV file) first, "
                                        "then the batch's DIR");
    }
    // One add to a batch at a time: while this one holds the folder's lock,
    // what a stopped one left hidden in it is removed.
    const std::optional<folder_lock> lock = folder_lock::try_lock(dir);
    // Hidden files are touched only under the lock, since without it they may be the unfinished
    // work of the add that holds it. When there is no lock because `dir` is no folder, neither
    // branch runs and read_whole_batch gets to deal with it.
    if (lock) {
        remove_left_over(
            dir,
            [](const fs::directory_entry& entry, const std::string& hidden_for) {
                return entry.is_regular_file() && is_batch_file(hidden_for);
            },
            std::cerr);
    } else if (fs::is_directory(dir)) {
        throw refusal(dir.string() + ": another add to this batch is running; nothing was "
                                     "added (add again once it has ended)");
    }
    // Read under the lock, so that the number of sets, from which the new ones are numbered,
    // cannot change through another add before the files are written.
    const batch folder = read_whole_batch(dir);
    const std::vector<numbered_set>& batch = folder.sets;
    const std::optional<roster>& copy = folder.roster_copy;
    const std::string id_column = parsed.option("--id-column", folder.id_column);
    roster given;
    try {
        given = read_roster(read_whole_file(roster_file), id_column);
    } catch (const roster_error& error) {
        throw refusal(roster_file + ": " + error.what());
    }
    tell_rows_without_id(given.rows_without_id, roster_file, id_column, std::cerr);

    std::unordered_set<std::string> tables;
    std::map<std::string, const numbered_set*> set_of_id;
    for (const numbered_set& set : batch) {
        tables.insert(set.params.key_table);
        set_of_id.emplace(set.params.student_id, &set);
    }
    std::vector<student> joining;
    // Keeps the order of the roster, which becomes the order of the new set numbers.
    std::copy_if(given.students.begin(), given.students.end(), std::back_inserter(joining),
                 [&](const student& each) { return set_of_id.count(each.student_id) == 0; });
    const std::size_t skipped = given.students.size() - joining.size();
    if (skipped > 0) {
        std::cerr << "skipped " << skipped << (skipped == 1 ? " student" : " students") << " of "
                  << roster_file << " with a set in the batch already\n";
    }
    // A copy with fewer rows than there are sets is what an add cut off midway leaves. It is
    // completed even when nobody joins, so the early return needs both conditions; a batch without
    // a copy has nothing to complete.
    const bool copy_is_whole = !copy || copy->students.size() == batch.size();
    if (joining.empty() && copy_is_whole) {
        out << "added no parameter set to " << dir.string() << ": every student of " << roster_file
            << " has one\n";
        return 0;
    }

    const std::size_t count = batch.size() + joining.size();
    // File names keep one width throughout a batch. With 98 sets in two digits and 2 students
    // joining, `count` is 100, which needs three, so nothing is drawn or written.
    if (set_number_width(count) != batch.front().number.size()) {
        throw refusal(dir.string() + ": its sets are numbered in " +
                      std::to_string(batch.front().number.size()) + " digits, and " +
                      std::to_string(joining.size()) + " more would reach set " +
                      std::to_string(count) +
                      "; nothing was added (a batch that size needs a folder of its own: "
                      "login_gate_batch new)");
    }
    const std::vector<parameter_set> sets = draw_sets(joining, tables);
    std::vector<folder_file> files;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // `batch.size() + 1 + i` continues the numbering: after 30 sets the first new one is 31.
        // `count` is passed for the width, which the check above has found to match.
        files.push_back({set_file_name(batch.size() + 1 + i, count), set_file_text(sets[i])});
    }
    std::optional<folder_file> roster_copy;
    if (copy) {
        const fs::path copy_file = dir / batch_format::roster_copy;
        // Built from the file's text as read anew, not from the parsed rows, so the lines already
        // there are carried over instead of being laid out again.
        roster_copy = folder_file{
            std::string(batch_format::roster_copy),
            extended_copy(read_whole_file(copy_file.string()), *copy, given, batch, sets)};
    }
    add_to_folder(dir, files, roster_copy);
    if (files.empty()) {
        out << "added no parameter set to " << dir.string() << "; its " << batch_format::roster_copy
            << " now names every set\n";
    } else {
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << files[i].name << " for " << sets[i].student_id << '\n';
        }
        out << "added " << files.size()
            << (files.size() == 1 ? " parameter set" : " parameter sets") << " to " << dir.string()
            << "; build and bundle their programs with: " << bundling_step(dir)
            << "; a course server running on the batch takes them up\n";
    }
    return 0;
}

} // namespace

// The way in from outside: add_students has internal linkage and is reached through this object.
// `extern` matters because a const at namespace scope is by default local to its file.
extern const command add_command{
    "add", "add sets for the students of a roster who have none in a batch",
    "usage: login_gate_batch add [--id-column NAME] ROSTER DIR\n"
    "\n"
    "Adds a parameter set to the batch in DIR for each student of ROSTER who\n"
    "has none there, numbered after its last set in the order of ROSTER, and\n"
    "a row for each to the batch's roster.csv. Students with a set already are\n"
    "skipped, and counted on standard error. The sets already in DIR stay as\n"
    "they are, byte for byte: build and bundle again, and only the new\n"
    "programs and bundles are new. The new files appear together or not at\n"
    "all, readable by you alone. A batch numbered in two digits takes sets up\n"
    "to 99 (three digits: 999, and so on); past that, add refuses and changes\n"
    "nothing.\n"
    "\n"
    "ROSTER is a CSV file with a header row, as for login_gate_batch new: the\n"
    "whole class list of today, or only the students who joined.\n"
    "\n"
    "  --id-column NAME  the header of the student ID column (the one the\n"
    "                    batch was made with, or student_id)\n"
    "  -h, --help        show this help\n",
    add_students};
