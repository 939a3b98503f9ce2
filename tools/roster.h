#pragma once

#include <istream>
#include <string>
#include <vector>

// One line of a roster: a student and the sizes of that student's set.
struct roster_entry {
    std::string student_id;
    std::size_t password_length;
    std::size_t key_table_length;
};

// Reads a roster in CSV form, one student a line:
//   student_id,password_length,key_table_length
// Blank lines and lines starting with '#' are skipped. Throws
// std::runtime_error naming the line and the rule it breaks.
std::vector<roster_entry> read_roster(std::istream& in);
