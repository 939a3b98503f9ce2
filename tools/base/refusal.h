#pragma once

#include <stdexcept>

// Input the tool will not take, or a file it cannot write: exit status 1,
// and one line that names the file, the line or field, and the rule.
struct refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A signal to stop arrived; what was half made is gone again.
struct interrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};
