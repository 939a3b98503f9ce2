// `add`: students who join late get sets after the last one, and nothing
// of what the batch held changes, or nothing at all does.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Makes a batch with the tool's `new`, extends it with `add`, and checks messages, files and exit
// status against a snapshot of the folder taken beforehand. Each test calls made() first, since
// batch_ is just a path until then, and add() then works on that same folder. When a run is meant
// to change nothing, the snapshots before and after must be equal; when it adds sets, the files it
// may touch are taken out of both before they are compared.
class add_test : public tool_workspace {
  protected:
    // The batch `new` makes in "batch" for `students`, a roster.
    fs::path made(const std::string& students) const {
        const run_result run =
            run_tool({"new", write("class.csv", students).string(), batch_.string()});
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        return batch_;
    }
    run_result add(const std::string& roster_name, const std::string& students,
                   const child_process::setup& how = {}) const {
        // The roster is written by the test itself before the tool starts, so limits set in `how`
        // bear on the tool's files and not on this one.
        return run_tool({"add", write(roster_name, students).string(), batch_.string()}, how);
    }
    std::string shown(const std::string& name) const {
        return path(name).string();
    }
    // The end of the last line: the command that builds and bundles them.
    std::string next_step() const {
        return "; build and bundle their programs with: cd '" + std::string(LOGIN_GATE_SOURCE_DIR) +
               "' && cmake --workflow --preset tool && cmake --preset dist -D "
               "LOGIN_GATE_PARAMS_DIR='" +
               batch_.string() +
               "' && cmake --workflow --preset dist; a course server running on the batch takes "
               "them up\n";
    }

    const fs::path batch_ = path("batch");
};

TEST_F(add_test, gives_the_students_without_a_set_the_next_numbers) {
    const std::string first_week = "name,student_id,email\r\n"
                                   "Ann,20270001,ann@example.org\r\n"
                                   "Bo,00270002,bo@example.org\r\n";
    const auto before = folder_snapshot(made(first_week));

    // The columns stand in another order than in the batch's roster, the lines end in a bare line
    // feed, and there is a column the batch does not have. Bo is known by the ID 00270002, leading
    // zeros included, so two of the three rows are new and numbering goes on at 03.
    const run_result run = add("week3.csv", "student_id,name,email,group\n"
                                            "00270002,Bo,bo@example.org,1\n"
                                            "20270003,\"Doe, Cy\",cy@example.org,2\n"
                                            "20270004,Dee,,3\n");
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "03.json for 20270003\n04.json for 20270004\nadded 2 parameter sets to " +
                              batch_.string() + next_step());
    EXPECT_EQ(run.errors,
              "skipped 1 student of " + shown("week3.csv") + " with a set in the batch already\n");

    auto after = folder_snapshot(batch_);
    EXPECT_EQ(read_set(batch_ / "03.json").student_id, "20270003");
    EXPECT_EQ(read_set(batch_ / "04.json").student_id, "20270004");
    for (const char* added : {"03.json", "04.json", "roster.csv"}) {
        EXPECT_EQ(fs::status(batch_ / added).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << added;
    }
    // The earlier bytes stay, and the new rows take the batch's form: its column order, its "\r\n"
    // line ends and no group. The comma in "Doe, Cy" keeps its quotes, and Dee's missing address
    // stays an empty last field.
    EXPECT_EQ(read_file(batch_ / "roster.csv"), first_week +
                                                    "\"Doe, Cy\",20270003,cy@example.org\r\n"
                                                    "Dee,20270004,\r\n");
    // What is left after these are erased must match the earlier snapshot, so a changed 01.json or
    // a stray temporary file would show as a difference.
    for (const char* added : {"03.json", "04.json", "roster.csv"}) {
        after.erase(added);
    }
    auto earlier = before;
    earlier.erase("roster.csv");
    EXPECT_EQ(after, earlier) << "changed an earlier set, or left a file beside";

    // An answers file with nothing but its header grades nobody; exit 0 shows that the tool still
    // accepts the extended batch.
    const run_result read_back =
        run_tool({"grade", batch_.string(), write("none.csv", "student_id,answer\n").string()});
    EXPECT_EQ(read_back.exit_status, 0) << read_back.errors;
}

TEST_F(add_test, changes_nothing_when_every_student_has_a_set) {
    const std::string students = "student_id\n20270001\n00270002\n";
    const auto before = folder_snapshot(made(students));
    const run_result run = add("again.csv", students);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "added no parameter set to " + batch_.string() + ": every student of " +
                              shown("again.csv") + " has one\n");
    EXPECT_EQ(run.errors,
              "skipped 2 students of " + shown("again.csv") + " with a set in the batch already\n");
    // Here roster.csv is compared too: a run that adds no set must not rewrite it differently.
    EXPECT_EQ(folder_snapshot(batch_), before);
}

// Sets numbered in two digits end at 99: the hundredth would need three,
// and with them every other file name of the batch.
TEST_F(add_test, refuses_to_outgrow_the_batchs_digits) {
    std::string students = "student_id\n";
    // 98 students leave room for exactly one more: 98 + 1 = 99 still has two digits, 99 + 1 = 100
    // does not.
    for (int i = 1; i <= 98; ++i) {
        students += std::to_string(30000000 + i) + "\n";
    }
    made(students);
    const run_result ninety_ninth = add("one_more.csv", "student_id\n30000099\n");
    ASSERT_EQ(ninety_ninth.exit_status, 0) << ninety_ninth.errors;
    EXPECT_EQ(ninety_ninth.output,
              "99.json for 30000099\nadded 1 parameter set to " + batch_.string() + next_step());

    // Taken after the ninety-ninth was added, so the refusal is measured against the full batch.
    const auto before = folder_snapshot(batch_);
    const run_result hundredth = add("one_more_again.csv", "student_id\n30000100\n");
    EXPECT_EQ(hundredth.exit_status, 1);
    EXPECT_EQ(hundredth.errors, "login_gate_batch: " + batch_.string() +
                                    ": its sets are numbered in 2 digits, and 1 more would reach "
                                    "set 100; nothing was added (a batch that size needs a folder "
                                    "of its own: login_gate_batch new)\n");
    EXPECT_EQ(folder_snapshot(batch_), before);
}

// The sets are written, then the roster copy fails: the batch is as it was.
TEST_F(add_test, a_failure_part_way_leaves_the_batch_as_it_was) {
    // The long names bring the roster just under the limit set below: a header of 33 bytes and two
    // rows of 120 + 13 make 299. Li's row adds 15, which gives 314 and passes 300, so the copy
    // fails at the roster. Changing a name, a column or the limit means doing this sum again.
    const std::string name(120, 'n');
    const auto before = folder_snapshot(made("name,student_id,key_table_length\n" + name +
                                             ",20270001,78\n" + name + ",00270002,78\n"));
    child_process::setup small_files;
    small_files.file_size_limit = 300; // a set of 78 characters fits, the roster does not
    const run_result run =
        add("late.csv", "name,student_id,key_table_length\nLi,20270003,78\nMo,20270004,78\n",
            small_files);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "login_gate_batch: " + (batch_ / "roster.csv").string() +
                              ": cannot be written: File too large; nothing was added\n");
    EXPECT_EQ(folder_snapshot(batch_), before);
}

} // namespace
