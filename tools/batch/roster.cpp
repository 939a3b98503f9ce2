#include "batch/roster.h"

#include "batch_format.h"
#include "files/csv.h"

#include <algorithm>
#include <map>

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void refuse(std::size_t line, const std::string& column, const std::string& rule) {
    throw roster_error("line " + std::to_string(line) + ": " + column + ": " + rule);
}

// The column headed `name`, if the header has one; refused if it has two.
std::optional<std::size_t> column_named(const csv_record& header, const std::string& name) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        if (trimmed(header.fields[i]) == name) {
            if (found) {
                refuse(header.line, name, "heads two columns; a column needs a name of its own");
            }
            found = i;
        }
    }
    return found;
}

std::string checked_student_id(const csv_record& record, std::size_t column,
                               const std::string& name) {
    const std::string id = trimmed(record.fields[column]);
    if (all_digits(id) && id.size() < batch_format::student_id_digits) {
        refuse(record.line, name,
               id + " has " + std::to_string(id.size()) + " digits, not " +
                   std::to_string(batch_format::student_id_digits) +
                   "; a spreadsheet may have dropped its leading zeros "
                   "(format the column as text and export again)");
    }
    if (!all_digits(id) || id.size() != batch_format::student_id_digits) {
        refuse(record.line, name,
               "must be exactly " + std::to_string(batch_format::student_id_digits) +
                   " decimal digits");
    }
    return id;
}

// A length from its column, or none when the roster has no such column or
// leaves the field empty.
std::optional<std::size_t> checked_length(const csv_record& record,
                                          std::optional<std::size_t> column,
                                          const std::string& name,
                                          batch_format::length_range range) {
    if (!column) {
        return std::nullopt;
    }
    const std::string text = trimmed(record.fields[*column]);
    if (text.empty()) {
        return std::nullopt;
    }
    // Four digits reach past every range here and stay far from overflow.
    if (!all_digits(text) || text.size() > 4 || std::stoul(text) < range.low ||
        std::stoul(text) > range.high) {
        refuse(record.line, name,
               "must be empty or a whole number from " + std::to_string(range.low) + " to " +
                   std::to_string(range.high));
    }
    return std::stoul(text);
}

} // namespace

roster read_roster(std::string_view text, const std::string& id_column) {
    std::vector<csv_record> records;
    try {
        records = read_csv_table(text);
    } catch (const csv_error& error) {
        throw roster_error("line " + std::to_string(error.line) + ": " + error.what());
    }
    if (records.empty()) {
        throw roster_error("is empty; a roster starts with a header row naming its columns, "
                           "one of them " +
                           id_column);
    }
    const csv_record& header = records.front();
    const std::optional<std::size_t> id = column_named(header, id_column);
    if (!id) {
        refuse(header.line, id_column,
               "no column has this header; name the ID column with --id-column");
    }
    const auto password_length = column_named(header, std::string(password_length_column));
    const auto key_table_length = column_named(header, std::string(key_table_length_column));

    std::vector<student> students;
    std::map<std::string, std::size_t> line_of_id;
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        if (std::all_of(record->fields.begin(), record->fields.end(),
                        [](const std::string& field) { return trimmed(field).empty(); })) {
            continue; // spreadsheets end an export with rows of empty cells
        }
        student next{checked_student_id(*record, *id, id_column), record->line,
                     checked_length(*record, password_length, std::string(password_length_column),
                                    batch_format::password_length),
                     checked_length(*record, key_table_length, std::string(key_table_length_column),
                                    batch_format::key_table_length),
                     record->fields};
        const auto [earlier, is_new] = line_of_id.emplace(next.student_id, next.line);
        if (!is_new) {
            refuse(next.line, id_column,
                   next.student_id + " is already on line " + std::to_string(earlier->second) +
                       "; each student needs a line of their own");
        }
        students.push_back(std::move(next));
    }
    if (students.empty()) {
        throw roster_error("names no student: it holds a header row only");
    }
    return {header.fields, *id, std::move(students)};
}
