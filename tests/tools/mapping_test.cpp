// `mapping`: the roster paired with the bundles and the access codes, for a
// mail merge.
#include "files/csv.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Runs `mapping` on a sample batch and on altered copies of it, and compares the table it writes
// with fixed text. The sample's students have codes already, so its expected rows can be spelled
// out; where a code is drawn during the test, code_of reads it back from access_codes.csv. Tests
// that change the codes or the roster work on a copy from first_four_sets, so the sample's files
// are not edited. The failing runs also check that the batch's own files stay as they were.
const fs::path batch_dir = fs::path(LOGIN_GATE_TOOL_TESTS_DIR) / "grade_batch";

class mapping_test : public tool_workspace {
  protected:
    // A batch of the first four sets of the sample and their codes, without a roster.
    fs::path first_four_sets(const std::string& name) const {
        // copy_file below throws when its target exists, so a name can be used a second time only
        // after its folder has been removed.
        fs::create_directory(path(name));
        for (const char* set : {"01.json", "02.json", "03.json", "04.json", "access_codes.csv"}) {
            fs::copy_file(batch_dir / set, path(name) / set);
        }
        return path(name);
    }
    // The code access_codes.csv keeps for `student_id`.
    static std::string code_of(const fs::path& batch, const std::string& student_id) {
        // The header row is compared as well, but no eight-digit ID equals "student_id".
        for (const csv_record& row : read_csv_table(read_file(batch / "access_codes.csv"))) {
            if (row.fields[0] == student_id) {
                return row.fields[1];
            }
        }
        // A student without a code gives an empty string, which the pattern for a drawn code below
        // does not match.
        return "";
    }
};

TEST_F(mapping_test, pairs_the_roster_rows_with_the_bundles_and_the_codes_the_batch_keeps) {
    const run_result run = run_tool({"mapping", batch_dir.string(), path("students.csv").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    // 00270002 keeps its leading zeros both in its own column and in the bundle's name.
    EXPECT_EQ(read_file(path("students.csv")),
              "student_id,name,bundle,access_code\n"
              "20270001,Ann,login_gate_01_20270001.zip,t5x3-3p6f-k8wt\n"
              "00270002,Bo,login_gate_02_00270002.zip,g53k-dzmu-brp6\n"
              "20270003,Cy,login_gate_03_20270003.zip,rc67-acqr-mk62\n"
              "20270004,Dee,login_gate_04_20270004.zip,fux5-67r6-42rm\n"
              "20270005,Eve,login_gate_05_20270005.zip,cmmx-awnz-jeca\n"
              "20270006,Fay,login_gate_06_20270006.zip,yxrv-5497-qzcm\n");

    const fs::path plain = first_four_sets("plain");
    // The temporary stream closes at the end of this statement, so the roster is on disk before
    // the tool starts. This roster has no name column, and its password_length column must not
    // reach the table handed to students.
    std::ofstream(plain / "roster.csv")
        << "student_id,password_length\n20270001,12\n00270002,\n20270003,\n20270004,\n";
    const run_result none = run_tool({"mapping", plain.string(), path("none.csv").string()});
    EXPECT_EQ(none.exit_status, 0) << none.errors;
    EXPECT_EQ(read_file(path("none.csv")), "student_id,bundle,access_code\n"
                                           "20270001,login_gate_01_20270001.zip,t5x3-3p6f-k8wt\n"
                                           "00270002,login_gate_02_00270002.zip,g53k-dzmu-brp6\n"
                                           "20270003,login_gate_03_20270003.zip,rc67-acqr-mk62\n"
                                           "20270004,login_gate_04_20270004.zip,fux5-67r6-42rm\n");
}

// A code is drawn for a student who has none, once; every other stays.
TEST_F(mapping_test, draws_a_code_for_a_student_without_one_and_keeps_the_rest) {
    const fs::path batch = first_four_sets("batch");
    // Opening the copied file for writing empties it first; the new text has no line for 20270003.
    std::ofstream(batch / "access_codes.csv") << "student_id,access_code\n"
                                                 "20270001,t5x3-3p6f-k8wt\n"
                                                 "00270002,g53k-dzmu-brp6\n"
                                                 "20270004,fux5-67r6-42rm\n";
    const run_result run = run_tool({"mapping", batch.string(), "-"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    const std::string drawn = code_of(batch, "20270003");
    // Three groups of four joined by hyphens. The set leaves out 0, 1, i, l and o.
    EXPECT_TRUE(std::regex_match(drawn, std::regex("([2-9a-hjkmnp-z]{4}-){2}[2-9a-hjkmnp-z]{4}")))
        << drawn;
    // The new line goes in at its set's place, between the second and the fourth, not at the end
    // of the file.
    EXPECT_EQ(read_file(batch / "access_codes.csv"), "student_id,access_code\n"
                                                     "20270001,t5x3-3p6f-k8wt\n"
                                                     "00270002,g53k-dzmu-brp6\n"
                                                     "20270003," +
                                                         drawn +
                                                         "\n"
                                                         "20270004,fux5-67r6-42rm\n");
    // The rewritten file holds the students' codes, so no one but its owner may read it.
    EXPECT_EQ(fs::status(batch / "access_codes.csv").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The first run kept the code it drew, so the second has none to draw and must give the same
    // bytes.
    EXPECT_EQ(run_tool({"mapping", batch.string(), "-"}).output, run.output) << "the same again";
}

// A mapping that cannot be written keeps no code it drew: nothing changed.
TEST_F(mapping_test, that_fails_leaves_the_batch_as_it_was) {
    const fs::path batch = first_four_sets("batch");
    // Without the file each student needs a new code, so a run that kept its codes before writing
    // the table would leave a file behind.
    fs::remove(batch / "access_codes.csv");
    // Taken after the removal, so that a codes file made by the failed run shows as a difference.
    const std::map<std::string, std::string> before = folder_snapshot(batch);
    // The folder for the table does not exist, so the table cannot be opened for writing.
    const std::string file = (path("no-such-folder") / "students.csv").string();
    const run_result run = run_tool({"mapping", batch.string(), file});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.errors.find(file), std::string::npos) << run.errors;
    EXPECT_EQ(folder_snapshot(batch), before);
}

// One case each for a wrong header, a code with a character outside the set (the 0 at the end of
// k8w0) and a student listed twice. The advice differs: one bad code can be renewed by its ID,
// while the other two need the file made again.
TEST_F(mapping_test, refuses_codes_it_cannot_trust) {
    const struct {
        const char* codes;
        std::string message;
    } cases[] = {
        {"id,code\n", "line 1: the header must be student_id,access_code; make it again by moving "
                      "the file aside and bundling the batch again"},
        {"student_id,access_code\n20270001,t5x3-3p6f-k8w0\n",
         "line 2: the access code of 20270001 must be 12 of the characters 2-9 and a-z but i, l "
         "and o; give them a new one with login_gate_batch serve --renew-code 20270001 DIR"},
        {"student_id,access_code\n20270001,t5x3-3p6f-k8wt\n20270001,g53k-dzmu-brp6\n",
         "line 3: 20270001 has a code already, on an earlier line; make it again by moving the "
         "file aside and bundling the batch again"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.codes);
        // Clears the folder of the case before, or copying the sets again would fail.
        fs::remove_all(path("batch"));
        const fs::path batch = first_four_sets("batch");
        std::ofstream(batch / "access_codes.csv", std::ios::trunc) << each.codes;
        const run_result run = run_tool({"mapping", batch.string(), path("s.csv").string()});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.errors, "login_gate_batch: " + (batch / "access_codes.csv").string() + ": " +
                                  each.message + "\n");
        // The refused file stays as it is for the user to mend, and no table is written from it.
        EXPECT_EQ(read_file(batch / "access_codes.csv"), each.codes);
        EXPECT_FALSE(fs::exists(path("s.csv")));
    }
}

// The ID column is the one `new` was told, even where another column holds
// the same IDs, and it heads the mapping under its own header.
TEST_F(mapping_test, takes_the_id_column_the_batch_was_made_with) {
    // Both columns hold the same IDs, so the values cannot tell which one was meant; `new` records
    // its choice in roster_id_column.txt.
    const fs::path roster = write("class.csv", "username,Matrikel,name\n"
                                               "20270001,20270001,Ann\n"
                                               "00270002,00270002,Bo\n");
    ASSERT_EQ(run_tool({"new", "--id-column", "Matrikel", roster.string(), path("batch").string()})
                  .exit_status,
              0);
    const run_result run = run_tool({"mapping", path("batch").string(), path("s.csv").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    const fs::path batch = path("batch");
    // Matrikel moves to the front and username stays as an ordinary column. The codes were drawn
    // by this run, so they are read back from the batch.
    EXPECT_EQ(read_file(path("s.csv")), "Matrikel,username,name,bundle,access_code\n"
                                        "20270001,20270001,Ann,login_gate_01_20270001.zip," +
                                            code_of(batch, "20270001") +
                                            "\n"
                                            "00270002,00270002,Bo,login_gate_02_00270002.zip," +
                                            code_of(batch, "00270002") + "\n");
}

// "-" is standard output, not a file of that name: it gets what a file would.
TEST_F(mapping_test, writes_to_standard_output_for_a_dash) {
    // The two runs can be compared because the sample's codes are already kept and none is drawn
    // in between.
    ASSERT_EQ(run_tool({"mapping", batch_dir.string(), path("students.csv").string()}).exit_status,
              0);
    const run_result run = run_tool({"mapping", batch_dir.string(), "-"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, read_file(path("students.csv")));
    // A file named "-" would land in the working directory of whichever process made it, so both
    // this process's directory and the workspace are checked.
    EXPECT_FALSE(fs::exists("-"));
    EXPECT_FALSE(fs::exists(path("-")));
}

// Roster cells go out as they came in, but never as a formula.
TEST_F(mapping_test, writes_no_cell_that_a_spreadsheet_would_run) {
    const fs::path batch = first_four_sets("batch");
    // One cell for each leading character that starts a formula: =, @, - and +, the first of them
    // in the header. Dee's row has none.
    std::ofstream(batch / "roster.csv") << "student_id,=name\n20270001,@SUM(A1)\n00270002,-Bo\n"
                                           "20270003,+Cy\n20270004,Dee\n";
    const run_result run = run_tool({"mapping", batch.string(), path("students.csv").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    // An apostrophe in front makes such a cell text. The header cell gets one too, and Dee is
    // written unchanged.
    EXPECT_EQ(read_file(path("students.csv")),
              "student_id,'=name,bundle,access_code\n"
              "20270001,'@SUM(A1),login_gate_01_20270001.zip,t5x3-3p6f-k8wt\n"
              "00270002,'-Bo,login_gate_02_00270002.zip,g53k-dzmu-brp6\n"
              "20270003,'+Cy,login_gate_03_20270003.zip,rc67-acqr-mk62\n"
              "20270004,Dee,login_gate_04_20270004.zip,fux5-67r6-42rm\n");
    // The table carries the access codes, so it is as private as the file they come from.
    EXPECT_EQ(fs::status(path("students.csv")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
