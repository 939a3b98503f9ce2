#include "batch.h"

#include <cstdlib>
#include <stdexcept>

const std::string prompt = "Please enter password:";
const std::string refusal = prompt + "Access denined!\n";

std::string deliverable::path() const {
    // Set by the test runner, so that the tests run the deliverables where
    // the build put them.
    const char* bin_dir = std::getenv("LOGIN_GATE_BIN_DIR");
    if (bin_dir == nullptr) {
        throw std::runtime_error("LOGIN_GATE_BIN_DIR names no folder of deliverables");
    }
    return std::string(bin_dir) + "/" + name;
}

std::string deliverable::password() const {
    return std::string(params.key_table + params.key_offset, params.password_length);
}

std::string deliverable::greeting() const {
    return prompt + "Hi Student ID " + params.student_id + "!\nYou successfully logged in!!!\n";
}

const std::vector<deliverable>& built_batch() {
    static const std::vector<deliverable> batch = {
#include "batch_rows.inc"
    };
    return batch;
}
