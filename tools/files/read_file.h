#pragma once

#include "base/refusal.h"
#include "files/csv.h"

#include <fstream>
#include <string>
#include <vector>

// A file that cannot be read: missing, a folder, or failing as it is read.
struct unreadable : refusal {
    using refusal::refusal;
};

// `file`, opened to read its bytes. Throws unreadable, naming the file.
std::ifstream open_for_reading(const std::string& file);

// The whole of `file`, as bytes. Throws unreadable, naming the file.
std::string read_whole_file(const std::string& file);

// The CSV table in `file` (see read_csv_table). Throws refusal naming the
// file, the line and the rule.
std::vector<csv_record> read_csv_file(const std::string& file);
