// A build tree holds its batch's passwords in many files; configured with
// the usual umask, none of them is within reach of another user.
#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// The batch built here: one set, so that the build stays short.
const fs::path batch =
    fs::path(LOGIN_GATE_SOURCE_DIR) / "tests/params/fixtures_accepted/syntax_lookalike";
const std::string key_table = "@key_table@@student_id@#define#include%s%n$(HOME)$ENV&&()*+-=^^__!!"
                              "0123456789abcdefghijk@key_table@$(X)";
const std::string password = key_table.substr(88, 15);

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The password as a C++ literal of the build spells it: hexadecimal escapes.
std::string escaped(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string spelled;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        spelled += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    return spelled;
}

bool holds_a_secret(const fs::path& file) {
    const std::string bytes = read_bytes(file);
    return bytes.find(password) != std::string::npos ||
           bytes.find(escaped(password)) != std::string::npos;
}

// Whether a user who is neither the owner nor in the group (`others`), or
// one in the group, can read `file`: every folder down to it from `root`
// lets them through, and the file lets them read.
bool reachable(const fs::path& root, const fs::path& file, fs::perms through, fs::perms read) {
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        if ((fs::status(folder).permissions() & through) == fs::perms::none) {
            return false;
        }
        if (folder == root) {
            break;
        }
    }
    return (fs::status(file).permissions() & read) != fs::perms::none;
}

TEST(build_tree_test, keeps_every_file_that_holds_a_password_from_other_users) {
    const fs::path tree = fs::path(LOGIN_GATE_WORK_DIR) / "build_tree";
    fs::remove_all(tree);
    child_process::setup usual_umask;
    usual_umask.umask = 022;
    const run_result configured = run_with_input(
        {LOGIN_GATE_CMAKE, "-S", LOGIN_GATE_SOURCE_DIR, "-B", tree.string(), "-G", "Ninja", "-D",
         "BUILD_TESTING=ON", "-D", "LOGIN_GATE_PARAMS_DIR=" + batch.string()},
        "", usual_umask);
    ASSERT_EQ(configured.exit_status, 0) << configured.output << configured.errors;
    const run_result built = run_with_input(
        {LOGIN_GATE_CMAKE, "--build", tree.string(), "--target", "login_gate_01"}, "", usual_umask);
    ASSERT_EQ(built.exit_status, 0) << built.output << built.errors;

    std::set<std::string> secret_files;
    std::set<std::string> reachable_files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || !holds_a_secret(entry.path())) {
            continue;
        }
        const std::string name = fs::relative(entry.path(), tree).string();
        secret_files.insert(name);
        if (reachable(tree, entry.path(), fs::perms::others_exec, fs::perms::others_read) ||
            reachable(tree, entry.path(), fs::perms::group_exec, fs::perms::group_read)) {
            reachable_files.insert(name);
        }
    }
    for (const char* expected :
         {"sets/login_gate_01.cpp", "bin/login_gate_01", "tests/batch_rows.inc"}) {
        EXPECT_EQ(secret_files.count(expected), 1U) << expected << " holds no password";
    }
    EXPECT_EQ(reachable_files, std::set<std::string>{});
    fs::remove_all(tree);
}

} // namespace
