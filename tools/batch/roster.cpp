/*
 * Turns the CSV text of a class list into a checked roster, stopping at the first row that breaks
 * a rule. read_roster finds the columns by the header row, then walks the other rows once: it
 * passes over blank ones, counts those without an ID, and sends the rest through
 * checked_student_id and checked_length before looking for duplicates. Failures leave through
 * roster_error, with a line number where one row is at fault. The other two functions serve
 * callers afterwards: one reports the skipped count, the other picks the columns that are neither
 * ID nor length.
 */
#include "batch/roster.h"

#include "batch_format.h"
#include "files/csv.h"

#include <algorithm>
#include <map>

namespace {

bool all_digits(const std::string& text) {
    // The empty check is needed because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void refuse(std::size_t line, const std::string& column, const std::string& rule) {
    throw roster_error("line " + std::to_string(line) + ": " + column + ": " + rule);
}

std::string checked_student_id(const csv_record& record, std::size_t column,
                               const std::string& name) {
    // The index is not bounds-checked: `column` must be one that this record has.
    const std::string id = trimmed(record.fields[column]);
    const std::string other_column =
        "; if another column holds the student IDs, name it with --id-column";
    // Too few digits would also fail the general check below. It is tested first so that an ID
    // such as 0012345, which a spreadsheet turned into 12345, gets a message explaining the likely
    // cause.
    if (all_digits(id) && id.size() < batch_format::student_id_digits) {
        refuse(record.line, name,
               id + " has " + std::to_string(id.size()) + " digits, not " +
                   std::to_string(batch_format::student_id_digits) +
                   "; a spreadsheet may have dropped its leading zeros "
                   "(format the column as text and export again)" +
                   other_column);
    }
    if (!all_digits(id) || id.size() != batch_format::student_id_digits) {
        refuse(record.line, name,
               "must be exactly " + std::to_string(batch_format::student_id_digits) +
                   " decimal digits" + other_column);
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
    // Cannot throw: the text is one to four digits by now. The conditions above run in that order
    // for the same reason, since stoul is reached only for short, all-digit text. Leading zeros
    // are accepted, so "0012" gives 12.
    return std::stoul(text);
}

} // namespace

roster read_roster(std::string_view text, const std::string& id_column) {
    std::vector<csv_record> records;
    try {
        records = read_csv_table(text);
    } catch (const csv_error& error) {
        // CSV errors are rethrown as roster_error, so a caller has one type to catch for a
        // malformed table and for a broken roster rule.
        throw roster_error("line " + std::to_string(error.line) + ": " + error.what());
    }
    if (records.empty()) {
        throw roster_error("is empty; a roster starts with a header row naming its columns, "
                           "one of them " +
                           id_column);
    }
    // A reference into `records`, which must therefore stay unchanged until the return below.
    const csv_record& header = records.front();
    std::size_t id = 0;
    std::optional<std::size_t> password_length;
    std::optional<std::size_t> key_table_length;
    try {
        id = column_named(header, id_column, "--id-column");
        password_length = find_column(header, std::string(password_length_column));
        key_table_length = find_column(header, std::string(key_table_length_column));
    } catch (const csv_error& error) {
        throw roster_error("line " + std::to_string(error.line) + ": " + error.what());
    }

    std::vector<student> students;
    std::size_t without_id = 0;
    std::vector<std::string> points_possible;
    std::map<std::string, std::size_t> line_of_id;
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        // Must come before the ID test: a blank row has no ID either and would otherwise be
        // counted and reported as skipped.
        if (std::all_of(record->fields.begin(), record->fields.end(),
                        [](const std::string& field) { return trimmed(field).empty(); })) {
            continue; // spreadsheets end an export with rows of empty cells
        }
        if (trimmed(record->fields[id]).empty()) {
            ++without_id; // an export's Points Possible row, a test student
            if (std::any_of(
                    record->fields.begin(), record->fields.end(),
                    [](const std::string& field) { return trimmed(field) == "Points Possible"; })) {
                // The row is kept whole, so its cells keep the same column positions as the
                // header. If several rows match, the last one stays.
                points_possible = record->fields;
            }
            continue;
        }
        // Braced initialisers run from left to right, so a row with both a bad ID and a bad length
        // is refused for its ID.
        student next{checked_student_id(*record, id, id_column), record->line,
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
    // Catches a roster with only a header, or one whose rows were all skipped, so a returned
    // roster has at least one student.
    if (students.empty()) {
        throw roster_error("names no student: no row has a student ID in " + id_column);
    }
    return {header.fields, id, std::move(students), without_id, std::move(points_possible)};
}

void tell_rows_without_id(std::size_t count, const std::string& file, const std::string& column,
                          std::ostream& out) {
    if (count > 0) {
        out << "skipped " << count << (count == 1 ? " row" : " rows") << " of " << file
            << " without a student ID in " << column
            << " (such as a Points Possible row or a test student)\n";
    }
}

std::vector<std::size_t> other_columns(const roster& read) {
    std::vector<std::size_t> kept;
    // Keeps the roster's column order. For the header name, student_id, password_length, email
    // with the ID in column 1, the result is 0 and 3.
    for (std::size_t column = 0; column < read.header.size(); ++column) {
        const std::string& name = read.header[column];
        if (column != read.id_column && !same_header(name, std::string(password_length_column)) &&
            !same_header(name, std::string(key_table_length_column))) {
            kept.push_back(column);
        }
    }
    return kept;
}
