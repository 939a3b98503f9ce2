// `login_gate_batch mapping`: each student's roster row beside the file name
// of their bundle, for a mail merge or an upload.
#include "batch/batch_folder.h"
#include "command.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "files/whole_folder.h"
#include "refusal.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

bool is_empty_row(const csv_record& record) {
    return std::all_of(record.fields.begin(), record.fields.end(),
                       [](const std::string& field) { return trimmed(field).empty(); });
}

int write_mapping(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() != 2) {
        throw usage_error("mapping takes a DIR and a FILE");
    }
    const fs::path dir = parsed.operands[0];
    const std::vector<numbered_set> batch = read_batch(dir);
    const fs::path roster_file = dir / "roster.csv";
    if (!fs::exists(roster_file)) {
        out << "no mapping: " << dir.string() << " holds no roster.csv\n";
        return 0;
    }
    std::vector<csv_record> rows = read_csv_file(roster_file.string());
    rows.erase(std::remove_if(rows.begin(), rows.end(), is_empty_row), rows.end());
    if (rows.size() != batch.size() + 1) {
        throw refusal(roster_file.string() + ": names " + std::to_string(rows.size() - 1) +
                      " students, but the batch has " + std::to_string(batch.size()) + " sets");
    }
    const csv_record& header = rows.front();
    // The ID column is the one that holds each set's student ID on its row.
    std::set<std::size_t> kept;
    std::optional<std::size_t> id_column;
    for (std::size_t column = 0; column < header.fields.size(); ++column) {
        bool holds_the_ids = true;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            holds_the_ids =
                holds_the_ids && trimmed(rows[i + 1].fields[column]) == batch[i].params.student_id;
        }
        const std::string name = trimmed(header.fields[column]);
        if (holds_the_ids && !id_column) {
            id_column = column;
        } else if (name != "password_length" && name != "key_table_length") {
            kept.insert(column);
        }
    }
    if (!id_column) {
        throw refusal(roster_file.string() + ": no column holds the batch's student IDs in order");
    }
    if (kept.empty()) {
        out << "no mapping: " << roster_file.string()
            << " has no column beside the student ID and the lengths\n";
        return 0;
    }
    std::vector<std::string> heading{"student_id"};
    for (std::size_t column : kept) {
        heading.push_back(header.fields[column]);
    }
    heading.emplace_back("bundle");
    std::string text = csv_line(heading);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        std::vector<std::string> line{batch[i].params.student_id};
        for (std::size_t column : kept) {
            line.push_back(rows[i + 1].fields[column]);
        }
        line.push_back(bundle_file_name(batch[i].number, batch[i].params.student_id));
        text += csv_line(line);
    }
    write_whole_file(parsed.operands[1], text);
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
