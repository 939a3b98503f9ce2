#pragma once

#include "refusal.h"

#include <string>

// A file that cannot be read: missing, a folder, or failing as it is read.
struct unreadable : refusal {
    using refusal::refusal;
};

// The whole of `file`, as bytes. Throws unreadable, naming the file.
std::string read_whole_file(const std::string& file);
