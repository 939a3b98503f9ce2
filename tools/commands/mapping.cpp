// `login_gate_batch mapping`: each student's roster row beside the file name
// of their bundle, for a mail merge or an upload.
#include "batch/batch_folder.h"
#include "batch/roster.h"
#include "batch/roster_copy.h"
#include "batch_format.h"
#include "command.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "files/whole_folder.h"
#include "refusal.h"

#include <iostream>

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

int write_mapping(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("mapping takes a DIR and a FILE");
    }
    const fs::path dir = parsed.operands[0];
    const std::vector<numbered_set> batch = read_batch(dir);
    const std::optional<roster> read = read_roster_copy(dir, batch);
    const fs::path roster_file = dir / batch_format::roster_copy;
    if (!read) {
        out << "no mapping: " << dir.string() << " holds no " << batch_format::roster_copy << '\n';
        return 0;
    }
    if (read->students.size() != batch.size()) {
        throw refusal(roster_file.string() + ": names " + std::to_string(read->students.size()) +
                      " students, but the batch has " + std::to_string(batch.size()) +
                      " sets; add the rest with login_gate_batch add");
    }
    std::vector<std::size_t> kept;
    for (std::size_t column = 0; column < read->header.size(); ++column) {
        const std::string& name = read->header[column];
        if (column != read->id_column && !same_header(name, std::string(password_length_column)) &&
            !same_header(name, std::string(key_table_length_column))) {
            kept.push_back(column);
        }
    }
    if (kept.empty()) {
        out << "no mapping: " << roster_file.string()
            << " has no column beside the student ID and the lengths\n";
        return 0;
    }
    std::vector<std::string> heading{"student_id"};
    for (std::size_t column : kept) {
        heading.push_back(read->header[column]);
    }
    heading.emplace_back("bundle");
    std::string text = spreadsheet_line(heading);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        std::vector<std::string> line{batch[i].params.student_id};
        for (std::size_t column : kept) {
            line.push_back(read->students[i].fields[column]);
        }
        line.push_back(bundle_file_name(batch[i].number, batch[i].params.student_id));
        text += spreadsheet_line(line);
    }
    write_whole_file(parsed.operands[1], text, std::cerr);
    out << "wrote " << parsed.operands[1] << '\n';
    return 0;
}

} // namespace

extern const command mapping_command{
    "mapping", "pair each student's roster row with the file name of their bundle",
    "usage: login_gate_batch mapping DIR FILE\n"
    "\n"
    "Writes FILE, a CSV with each student's ID, the further columns of the\n"
    "batch's roster (such as a name or an e-mail address) and the file name\n"
    "of the student's bundle: ready for a mail merge or an upload. Writes\n"
    "nothing when the roster has no such columns. The dist workflow writes\n"
    "it beside the manifest. FILE appears whole or not at all, readable by\n"
    "you alone. A cell that starts with =, +, -, @, a tab or a carriage\n"
    "return is written with a ' before it, so that a spreadsheet shows it and\n"
    "never runs it as a formula.\n"
    "\n"
    "  -h, --help  show this help\n",
    write_mapping};
