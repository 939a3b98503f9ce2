#include "batch.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

const std::string prompt = "Please enter password:";
const std::string refusal = prompt + "Access denined!\n";

// Both are set by the test runner, so that the tests run the deliverables
// where the build put them, and under a tool (a memory checker, say) when
// it names one.
std::string deliverable::path() const {
    const char* bin_dir = std::getenv("LOGIN_GATE_BIN_DIR");
    if (bin_dir == nullptr) {
        throw std::runtime_error("LOGIN_GATE_BIN_DIR names no folder of deliverables");
    }
    return std::string(bin_dir) + "/" + name;
}

std::vector<std::string> deliverable::command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words;
    if (const char* launcher = std::getenv("LOGIN_GATE_LAUNCHER")) {
        std::istringstream split(launcher);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
    }
    words.push_back(path());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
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
