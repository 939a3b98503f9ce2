#pragma once

#include "build_params.h"

#include <optional>
#include <string>
#include <vector>

// The text-stream conventions of the system the programs were built for.
struct platform_conventions {
    std::string program_suffix;
    std::string line_end;                    // as written to standard output
    std::optional<char> end_of_input_marker; // a byte that ends the input when read
    bool reads_cr_lf_as_line_feed;           // CR LF typed arrives as one byte
};

// Windows' when the test runner says the programs are Windows programs
// (LOGIN_GATE_PLATFORM=windows), POSIX's otherwise.
const platform_conventions& target_platform();

// A program of the built batch and the parameter set it was built from.
struct built_program {
    std::string name;
    build_params params;

    std::string path() const;
    // How to start it: its path, after the launcher the test runner names, if any.
    std::vector<std::string> command(const std::vector<std::string>& arguments = {}) const;
    std::string password() const;
    std::string greeting() const; // the whole output of an accepted run
};

const std::vector<built_program>& built_batch();

// Whether the programs run under a launcher (an emulator or a checker),
// which needs far more memory than a program does.
bool started_through_launcher();

extern const std::string prompt;
extern const std::string refusal; // the whole output of a refused run
