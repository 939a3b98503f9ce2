#pragma once

#include "build_params.h"

#include <string>
#include <vector>

// A deliverable of the built batch and the parameter set it was built from.
struct deliverable {
    std::string name;
    build_params params;

    std::string path() const;
    // How to start it: its path, after the launcher the test runner names, if any.
    std::vector<std::string> command(const std::vector<std::string>& arguments = {}) const;
    std::string password() const;
    std::string greeting() const; // the whole output of an accepted run
};

const std::vector<deliverable>& built_batch();

extern const std::string prompt;
extern const std::string refusal; // the whole output of a refused run
