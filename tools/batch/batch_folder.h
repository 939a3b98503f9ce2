#pragma once

#include "batch/parameter_set.h"

#include <filesystem>
#include <string>
#include <vector>

// A set of a batch folder and its number as its file name spells it ("07").
struct numbered_set {
    std::string number;
    parameter_set params;
};

// Reads a batch folder as the configure step does, by the same rules in the
// same order: its *.json files named by their set numbers in the batch's
// width, from 1 without gaps; each a parameter set (read_set); no two
// sharing a student ID or a key table. Throws refusal naming the file, the
// field and the rule; never shows a key table.
std::vector<numbered_set> read_batch(const std::filesystem::path& dir);
