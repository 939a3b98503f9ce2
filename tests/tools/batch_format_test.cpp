// The format's one table of cases, read by the instructor's tool: every
// batch of fixtures_rejected/ refused with the very line the configure step
// gives (expected.txt), and every batch of fixtures_accepted/ read as its
// passwords.csv says it means. Each case is laid out by the same script as
// for the configure step (make_case.cmake), with what git cannot hold.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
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
    // The case laid out as a batch folder, with what git cannot hold made.
    fs::path made(const std::string& table, const std::string& name) const {
        const fs::path work = path("case");
        const run_result made = run_with_input(
            {LOGIN_GATE_CMAKE, "-D", "CASE_DIR=" + (fixtures / table / name).string(), "-D",
             "WORK_DIR=" + work.string(), "-P", (fixtures / "make_case.cmake").string()},
            "");
        EXPECT_EQ(made.exit_status, 0) << made.errors;
        return read_file(work / "batch_path.txt");
    }
    run_result grade(const fs::path& batch, const std::string& answers) const {
        return run_tool({"grade", batch.string(), write("answers.csv", answers).string()});
    }
};

class batch_format_rejected_test : public BatchFormat,
                                   public testing::WithParamInterface<std::string> {};

TEST_P(batch_format_rejected_test, is_refused_with_the_configure_steps_line) {
    const fs::path batch = made("fixtures_rejected", GetParam());
    const run_result run = grade(batch, "student_id,answer\n");
    std::string expected = read_file(fixtures / "fixtures_rejected" / GetParam() / "expected.txt");
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "login_gate_batch: " + (batch.parent_path() / expected).string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(fixtures, batch_format_rejected_test,
                         testing::ValuesIn(cases_in("fixtures_rejected")), by_name);

class batch_format_accepted_test : public BatchFormat,
                                   public testing::WithParamInterface<std::string> {};

// Each set's password as its file means it (passwords.csv: a header, then
// one row per set in number order) is graded correct for its student: the
// tool read the student ID, the key table, the offset and the length as
// they are meant.
TEST_P(batch_format_accepted_test, reads_each_set_as_meant) {
    const std::string passwords =
        read_file(fixtures / "fixtures_accepted" / GetParam() / "passwords.csv");
    const run_result run = grade(made("fixtures_accepted", GetParam()), passwords);
    std::istringstream rows(passwords);
    std::string row;
    std::getline(rows, row);
    std::string expected = "student_id,set,result,owner_set,shared_password_of\n";
    for (int set = 1; std::getline(rows, row); ++set) {
        expected += row.substr(0, row.find(',')) + ",0" + std::to_string(set) + ",correct,,\n";
    }
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, expected);
}

INSTANTIATE_TEST_SUITE_P(fixtures, batch_format_accepted_test,
                         testing::ValuesIn(cases_in("fixtures_accepted")), by_name);

} // namespace
