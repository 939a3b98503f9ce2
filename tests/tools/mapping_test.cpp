// `mapping`: the roster paired with the bundles, for a mail merge.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const fs::path batch_dir = fs::path(LOGIN_GATE_TOOL_TESTS_DIR) / "grade_batch";

class Mapping : public tool_workspace {
  protected:
    // A batch of the first four sets of the sample, without a roster.
    fs::path first_four_sets(const std::string& name) const {
        fs::create_directory(path(name));
        for (const char* set : {"01.json", "02.json", "03.json", "04.json"}) {
            fs::copy_file(batch_dir / set, path(name) / set);
        }
        return path(name);
    }
};

TEST_F(Mapping, PairsTheRosterRowsWithTheBundlesOnlyWhenTheyHoldMore) {
    const run_result run = run_tool({"mapping", batch_dir.string(), path("students.csv").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(read_file(path("students.csv")), "student_id,name,bundle\n"
                                               "20270001,Ann,login_gate_01_20270001.zip\n"
                                               "00270002,Bo,login_gate_02_00270002.zip\n"
                                               "20270003,Cy,login_gate_03_20270003.zip\n"
                                               "20270004,Dee,login_gate_04_20270004.zip\n"
                                               "20270005,Eve,login_gate_05_20270005.zip\n"
                                               "20270006,Fay,login_gate_06_20270006.zip\n");

    const fs::path plain = first_four_sets("plain");
    std::ofstream(plain / "roster.csv")
        << "student_id,password_length\n20270001,12\n00270002,\n20270003,\n20270004,\n";
    const run_result none = run_tool({"mapping", plain.string(), path("none.csv").string()});
    EXPECT_EQ(none.exit_status, 0) << none.errors;
    EXPECT_FALSE(fs::exists(path("none.csv")));
}

// The ID column is the one `new` was told, even where another column holds
// the same IDs, and it heads the mapping under its own header.
TEST_F(Mapping, TakesTheIdColumnTheBatchWasMadeWith) {
    const fs::path roster = write("class.csv", "username,Matrikel,name\n"
                                               "20270001,20270001,Ann\n"
                                               "00270002,00270002,Bo\n");
    ASSERT_EQ(run_tool({"new", "--id-column", "Matrikel", roster.string(), path("batch").string()})
                  .exit_status,
              0);
    const run_result run = run_tool({"mapping", path("batch").string(), path("s.csv").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(read_file(path("s.csv")), "Matrikel,username,name,bundle\n"
                                        "20270001,20270001,Ann,login_gate_01_20270001.zip\n"
                                        "00270002,00270002,Bo,login_gate_02_00270002.zip\n");
}

// "-" is standard output, not a file of that name: it gets what a file would.
TEST_F(Mapping, WritesToStandardOutputForADash) {
    ASSERT_EQ(run_tool({"mapping", batch_dir.string(), path("students.csv").string()}).exit_status,
              0);
    const run_result run = run_tool({"mapping", batch_dir.string(), "-"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, read_file(path("students.csv")));
    EXPECT_FALSE(fs::exists("-"));
    EXPECT_FALSE(fs::exists(path("-")));
}

// Roster cells go out as they came in, but never as a formula.
TEST_F(Mapping, WritesNoCellThatASpreadsheetWouldRun) {
    const fs::path batch = first_four_sets("batch");
    std::ofstream(batch / "roster.csv") << "student_id,=name\n20270001,@SUM(A1)\n00270002,-Bo\n"
                                           "20270003,+Cy\n20270004,Dee\n";
    const run_result run = run_tool({"mapping", batch.string(), path("students.csv").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(read_file(path("students.csv")), "student_id,'=name,bundle\n"
                                               "20270001,'@SUM(A1),login_gate_01_20270001.zip\n"
                                               "00270002,'-Bo,login_gate_02_00270002.zip\n"
                                               "20270003,'+Cy,login_gate_03_20270003.zip\n"
                                               "20270004,Dee,login_gate_04_20270004.zip\n");
    EXPECT_EQ(fs::status(path("students.csv")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
