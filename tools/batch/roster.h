#pragma once

#include <cstddef>
#include <optional>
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
};

// A roster that cannot make a batch; the message names the line and the
// column where it can, and the rule.
struct roster_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a class list as a student information system exports it: CSV with a
// header row. The student ID is in the column headed `id_column`; optional
// columns password_length and key_table_length give lengths (empty: drawn);
// every other column is ignored. Throws roster_error.
std::vector<student> read_roster(std::string_view text, const std::string& id_column);
