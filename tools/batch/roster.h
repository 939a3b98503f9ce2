#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A student of a roster, and the lengths of their set where the roster gives them.
struct student {
    std::string student_id;
    std::size_t line;
    std::optional<std::size_t> password_length;
    std::optional<std::size_t> key_table_length;
    std::vector<std::string> fields; // the student's whole row, as read
};

// The optional columns of a roster that give a set's lengths.
inline constexpr std::string_view password_length_column = "password_length";
inline constexpr std::string_view key_table_length_column = "key_table_length";

struct roster {
    std::vector<std::string> header; // as read
    std::size_t id_column;           // where the student IDs are
    std::vector<student> students;   // in the roster's order
    std::size_t rows_without_id = 0; // skipped
    // An export's Points Possible row (Canvas's), without an ID: each
    // assignment's points, under its column. Empty when there is none.
    std::vector<std::string> points_possible;
};

// A roster that cannot make a batch; the message names the line and the
// column where it can, and the rule.
struct roster_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a class list as a learning-management system exports it: CSV with a
// header row. The student ID is in the column headed `id_column`; optional
// columns password_length and key_table_length give lengths (empty: drawn);
// every other column is kept as it is. Rows whose ID cell is empty (an
// export's Points Possible row, a test student) are skipped and counted.
// This is the one reader of rosters: a roster that makes a batch is read the
// same way wherever it is read again. Throws roster_error.
roster read_roster(std::string_view text, const std::string& id_column);

// Tells, in one line on `out`, of `count` rows of `file` skipped because
// their `column` is empty; nothing when there are none.
void tell_rows_without_id(std::size_t count, const std::string& file, const std::string& column,
                          std::ostream& out);

// The columns of `read` beside its student IDs and the lengths, such as a
// name or an e-mail address: what is kept beside the ID in what the tool
// writes for people.
std::vector<std::size_t> other_columns(const roster& read);
