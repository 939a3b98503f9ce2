/*
 * Builds the command lines the tests run, and reads back what the programs leave on disk. A
 * command is a vector of strings with the program first, so a wrapper such as strace can be put
 * before another command, and run_with_input runs the result. A tool_workspace makes its folder in
 * the constructor and removes it in the destructor, so paths from it hold only while the test
 * runs.
 */
#include "tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <unistd.h>

std::vector<std::string> tool_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{LOGIN_GATE_BATCH_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

run_result run_tool(const std::vector<std::string>& arguments, const child_process::setup& how) {
    return run_with_input(tool_command(arguments), "", how);
}

std::vector<std::string> traced_by_strace(const std::vector<std::string>& options) {
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    // The caller's own ASAN_OPTIONS are kept and the leak setting is added after them: "a=1"
    // becomes "a=1:detect_leaks=0".
    std::vector<std::string> command{
        LOGIN_GATE_STRACE, "-f", "-qq", "-E",
        "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") +
            ":detect_leaks=0"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Reads a link's own permissions and does not follow it. They are written in decimal, so a
        // file of mode 0644 gives "420:" and its bytes, and a folder just its number.
        const auto perms = static_cast<unsigned>(entry.symlink_status().permissions());
        entries[std::filesystem::relative(entry.path(), dir).string()] =
            std::to_string(perms) + (entry.is_regular_file() ? ":" + read_file(entry.path()) : "");
    }
    return entries;
}

set_file read_set(const std::filesystem::path& file) {
    const std::string json = read_file(file);
    const auto field = [&](const std::string& name) {
        std::smatch match;
        const std::regex pattern("\"" + name + "\": \"?([^\",\n]*)\"?");
        EXPECT_TRUE(std::regex_search(json, match, pattern)) << file << " has no " << name;
        // After a failed match the value is "0", which std::stoul can still convert, so the test
        // reports the missing field instead of ending in an exception.
        return match.size() > 1 ? match[1].str() : std::string("0");
    };
    return {field("student_id"), field("key_table"), std::stoul(field("key_offset")),
            std::stoul(field("password_length"))};
}

tool_workspace::tool_workspace() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // One folder, whatever the name: a parameterised case's holds a /
    // ("cases/3"), which would make a folder inside a folder, and leave the
    // outer one behind when the inner is removed.
    std::string name = test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() /
           ("login_gate_batch_" + std::to_string(::getpid()) + "_" + name);
    // Process IDs are reused, so a run that was killed may have left a folder of this name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

tool_workspace::~tool_workspace() {
    std::filesystem::remove_all(dir_);
}

std::filesystem::path tool_workspace::write(const std::string& name,
                                            const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
}
