#pragma once

#include "parameter_set.h"

#include <filesystem>
#include <string>
#include <vector>

// A set of a batch folder and its number as its file name spells it ("07").
struct numbered_set {
    std::string number;
    parameter_set params;
};

// Reads every NN.json of a batch folder, in number order, each checked
// against the rules of a parameter set; no two may share a student ID.
// Throws refusal naming the file, the field and the rule; never shows a
// key table.
std::vector<numbered_set> read_batch(const std::filesystem::path& dir);
