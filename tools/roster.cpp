/*
 * Parses a roster line by line into checked entries. read_roster skips blanks and comments, hands
 * the rest to parse_line, and stops at the first bad line, adding its number to the message. The
 * ranges enforced here ensure that a key table is longer than its password.
 */
#include "roster.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The digit and length tests come first so that stoul cannot throw. Leading zeros are allowed
// within four digits: 0012 reads as 12, 00012 is refused.
std::size_t whole_number(const std::string& text, std::size_t low, std::size_t high,
                         const std::string& what) {
    // More than four digits is out of every range here, and out of reach of overflow.
    const bool in_range =
        all_digits(text) && text.size() <= 4 && std::stoul(text) >= low && std::stoul(text) <= high;
    if (!in_range) {
        throw std::runtime_error(what + " must be a whole number from " + std::to_string(low) +
                                 " to " + std::to_string(high) + ", not '" + text + "'");
    }
    return std::stoul(text);
}

// Stripping the carriage return lets rosters with Windows line endings through.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

roster_entry parse_line(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    // getline gives no cell after a final comma, so three values and a trailing comma still make
    // three fields.
    for (std::string cell; std::getline(cells, cell, ',');) {
        fields.push_back(trimmed(cell));
    }
    if (fields.size() != 3) {
        throw std::runtime_error("expected student_id,password_length,key_table_length, found " +
                                 std::to_string(fields.size()) + " fields");
    }
    if (fields[0].size() != 8 || !all_digits(fields[0])) {
        throw std::runtime_error("student ID must be 8 decimal digits, not '" + fields[0] + "'");
    }
    return {fields[0], whole_number(fields[1], 10, 19, "password length"),
            whole_number(fields[2], 78, 255, "key table length")};
}

} // namespace

std::vector<roster_entry> read_roster(std::istream& in) {
    std::vector<roster_entry> roster;
    std::map<std::string, std::size_t> line_of_id;
    std::size_t line_number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before the skip, so reported numbers include blank and comment lines.
        ++line_number;
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(line_number) + ": ";
        try {
            roster.push_back(parse_line(content));
        } catch (const std::exception& error) {
            throw std::runtime_error(where + error.what());
        }
        // emplace leaves an existing ID alone, so earlier points at the line that named it first.
        // IDs stay text, which keeps their leading zeros.
        const auto [earlier, is_new] = line_of_id.emplace(roster.back().student_id, line_number);
        if (!is_new) {
            throw std::runtime_error(where + "student ID " + roster.back().student_id +
                                     " is already on line " + std::to_string(earlier->second));
        }
    }
    if (roster.empty()) {
        throw std::runtime_error("the roster names no student");
    }
    return roster;
}
