// `login_gate_batch mapping`: each student's roster row beside the file name
// of their bundle, for a mail merge or an upload.
#include "batch/batch.h"
#include "batch_format.h"
#include "command.h"
#include "files/csv.h"
#include "refusal.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

int write_mapping(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("mapping takes a DIR and a FILE");
    }
    const fs::path dir = parsed.operands[0];
    const batch folder = read_whole_batch(dir);
    const fs::path roster_file = dir / batch_format::roster_copy;
    if (!folder.roster_copy) {
        std::cerr << "no mapping: " << dir.string() << " holds no " << batch_format::roster_copy
                  << '\n';
        return 0;
    }
    const roster& copy = *folder.roster_copy;
    if (copy.students.size() != folder.sets.size()) {
        throw refusal(roster_file.string() + ": names " + std::to_string(copy.students.size()) +
                      " students, but the batch has " + std::to_string(folder.sets.size()) +
                      " sets; add the rest with login_gate_batch add");
    }
    const std::vector<std::size_t> kept = other_columns(copy);
    if (kept.empty()) {
        std::cerr << "no mapping: " << roster_file.string()
                  << " has no column beside the student ID and the lengths\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{folder.id_column}};
    for (std::size_t column : kept) {
        rows.front().push_back(copy.header[column]);
    }
    rows.front().emplace_back("bundle");
    for (std::size_t i = 0; i < folder.sets.size(); ++i) {
        const numbered_set& set = folder.sets[i];
        rows.push_back({set.params.student_id});
        for (std::size_t column : kept) {
            rows.back().push_back(copy.students[i].fields[column]);
        }
        rows.back().push_back(bundle_file_name(set.number, set.params.student_id));
    }
    write_output(parsed.operands[1], table_text(rows, folder.style), out);
    std::cerr << "wrote the bundles of " << folder.sets.size() << " students beside their "
              << folder.id_column << " to " << parsed.operands[1] << '\n';
    return 0;
}

} // namespace

extern const command mapping_command{
    "mapping", "pair each student's roster row with the file name of their bundle",
    "usage: login_gate_batch mapping DIR FILE\n"
    "\n"
    "Writes FILE (- for standard output), a CSV with each student's ID, under\n"
    "the header of the batch's ID column, the further columns of the batch's\n"
    "roster (such as a name or an e-mail address) and the file name of the\n"
    "student's bundle: ready for a mail merge or an upload. It is written as\n"
    "the class list was (its byte-order mark, separator and line ends), so\n"
    "that a spreadsheet opens it right. Writes nothing when the roster has no\n"
    "such columns. The dist workflow writes it beside the manifest, as\n"
    "students.csv. FILE appears whole or not at all, readable by you alone.\n"
    "A cell that starts with =, +, -, @, a tab or a carriage\n"
    "return is written with a ' before it, so that a spreadsheet shows it and\n"
    "never runs it as a formula.\n"
    "\n"
    "  -h, --help  show this help\n",
    write_mapping};
