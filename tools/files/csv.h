#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One record of a CSV text and the line it starts on (counting from 1).
struct csv_record {
    std::size_t line;
    std::vector<std::string> fields;
};

// A text that is not CSV; `line` is where the fault is.
struct csv_error : std::runtime_error {
    csv_error(std::size_t at, const std::string& rule) : std::runtime_error(rule), line(at) {}
    std::size_t line;
};

// Reads CSV as spreadsheets and student information systems write it
// (RFC 4180): fields split by commas; a field in double quotes may hold
// commas, line breaks and doubled quotes; lines end in CR LF, LF or CR; a
// UTF-8 byte-order mark is dropped. Blank lines are skipped. Throws csv_error.
std::vector<csv_record> read_csv(std::string_view text);

// As read_csv, for a table: the first record is the header, and every other
// record must have as many fields. Throws csv_error.
std::vector<csv_record> read_csv_table(std::string_view text);

// One CSV record of `fields`, ended by a line feed: a field is quoted where
// it holds a comma, a quote or a line break.
std::string csv_line(const std::vector<std::string>& fields);

// As csv_line, for a person to open in a spreadsheet: a field that starts
// with =, +, -, @, a tab or a carriage return gets a leading ' so that it is
// shown, never run as a formula.
std::string spreadsheet_line(std::vector<std::string> fields);

// A field without the spaces and tabs around it, as a spreadsheet shows it.
std::string trimmed(const std::string& field);
