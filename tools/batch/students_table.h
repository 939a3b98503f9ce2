#pragma once

#include "batch/batch.h"

#include <ostream>
#include <string>
#include <vector>

// The batch's students.csv, as rows: a header, then for each student their
// ID under the batch's ID column, the other columns of its roster (a name,
// an e-mail address), the file name of their bundle and their access code
// (drawn for those who have none, told on `notes`). Throws refusal when the
// roster copy and the sets disagree in number.
std::vector<std::vector<std::string>> students_table(const batch& folder, std::ostream& notes);

// The file name of students.csv, beside the bundles.
inline constexpr const char* students_table_file = "students.csv";
