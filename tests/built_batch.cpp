/*
 * Turns the test runner's environment variables into paths, commands and expected outputs for the
 * built programs. The platform chosen by target_platform decides the program suffix and the line
 * ends, so path, greeting and refusal all agree on it.
 */
#include "built_batch.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

// The test runner sets these, so that the tests run the programs where
// the build put them, as the system they were built for, and under a tool (an
// emulator or a memory checker) when it names one.
namespace {

// An unset variable and an empty one look the same to callers.
std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

} // namespace

const platform_conventions& target_platform() {
    // Chosen on the first call and then kept. Being local to the function, it is ready even when
    // refusal asks for it during static initialization.
    static const platform_conventions conventions =
        from_environment("LOGIN_GATE_PLATFORM") == "windows"
            ? platform_conventions{".exe", "\r\n", '\x1a', true}
            : platform_conventions{"", "\n", std::nullopt, false};
    return conventions;
}

const std::string prompt = "Please enter password:";
// Must stay below prompt: constants of one source file are initialized in order.
const std::string refusal = prompt + "Access denined!" + target_platform().line_end;

std::string built_program::path() const {
    const std::string bin_dir = from_environment("LOGIN_GATE_BIN_DIR");
    if (bin_dir.empty()) {
        throw std::runtime_error("LOGIN_GATE_BIN_DIR names no folder of programs");
    }
    return bin_dir + "/" + name + target_platform().program_suffix;
}

bool started_through_launcher() {
    return !from_environment("LOGIN_GATE_LAUNCHER").empty();
}

std::vector<std::string> built_program::command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words;
    std::istringstream launcher(from_environment("LOGIN_GATE_LAUNCHER"));
    // Splits at whitespace without regard to quotes, so "tool -q" gives two words and a launcher
    // path cannot contain spaces.
    for (std::string word; launcher >> word;) {
        words.push_back(word);
    }
    words.push_back(path());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::string built_program::password() const {
    // The length is passed because the password is a stretch inside a longer table.
    return std::string(params.key_table + params.key_offset, params.password_length);
}

std::string built_program::greeting() const {
    const std::string& line_end = target_platform().line_end;
    return prompt + "Hi Student ID " + params.student_id + "!" + line_end +
           "You successfully logged in!!!" + line_end;
}

const std::vector<built_program>& built_batch() {
    static const std::vector<built_program> batch = {
#include "batch_rows.inc"
    };
    return batch;
}
