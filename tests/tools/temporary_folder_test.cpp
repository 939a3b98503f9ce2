// The tests' own folders go from the system's temporary folder when each
// test ends, also those of a parameterised case, whose name holds a /.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class temporary_folder : public tool_workspace {};

TEST_F(temporary_folder, keeps_nothing_of_a_parameterised_case) {
    const fs::path temporary = path("tmp");
    fs::create_directory(temporary);
    // A case of this same program, named "paths/.../mistyped", with the
    // temporary folder its own.
    const run_result run = run_with_input(
        {"/usr/bin/env", "TMPDIR=" + temporary.string(), fs::read_symlink("/proc/self/exe"),
         "--gtest_filter=paths/verify_unreadable_test.exits_with2_and_looks_up_the_rest/mistyped"},
        "");
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    ASSERT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(temporary)) << fs::directory_iterator(temporary)->path();
}

} // namespace
