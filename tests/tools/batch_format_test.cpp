// The format's one table of cases, read by the instructor's tool: every
// batch of fixtures_rejected/ refused with the very line the configure step
// gives (expected.txt), and every batch of fixtures_accepted/ taken. A case
// added to the table is read here and by the configure step alike.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(LOGIN_GATE_TOOL_TESTS_DIR).parent_path() / "params";

std::vector<std::string> cases_in(const std::string& table) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(fixtures / table)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string by_name(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

class BatchFormat : public tool_workspace {
  protected:
    run_result grade(const fs::path& batch) const {
        return run_tool(
            {"grade", batch.string(), write("answers.csv", "student_id,answer\n").string()});
    }
};

class BatchFormatRejected : public BatchFormat, public testing::WithParamInterface<std::string> {};

TEST_P(BatchFormatRejected, IsRefusedWithTheConfigureStepsLine) {
    const fs::path table = fixtures / "fixtures_rejected";
    const run_result run = grade(table / GetParam());
    std::string expected = read_file(table / GetParam() / "expected.txt");
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "login_gate_batch: " + (table / expected).string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BatchFormatRejected,
                         testing::ValuesIn(cases_in("fixtures_rejected")), by_name);

class BatchFormatAccepted : public BatchFormat, public testing::WithParamInterface<std::string> {};

TEST_P(BatchFormatAccepted, IsTaken) {
    const run_result run = grade(fixtures / "fixtures_accepted" / GetParam());
    EXPECT_EQ(run.exit_status, 0) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BatchFormatAccepted,
                         testing::ValuesIn(cases_in("fixtures_accepted")), by_name);

} // namespace
