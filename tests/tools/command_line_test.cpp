// login_gate_batch's command line, as every command shares it: help and the
// version on standard output, a usage mistake told on standard error with
// exit 2, and a refusal that names the next step.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the tool with argument lists and checks the exit status and which stream the text goes to.
// Help and version fill standard output and leave standard error empty; a usage mistake does the
// reverse and exits 2. The refusals are a parameterised test: each case first gets a fresh roster
// and batch, then has its placeholders filled in and the first line of its error compared.
TEST(CommandLine, HelpGoesToStandardOutput) {
    // Help is given even where the command's operands are missing or incomplete, as in `new a -h`,
    // which would otherwise be a usage mistake.
    const std::vector<std::vector<std::string>> asking_for_help = {
        {"--help"}, {"-h"}, {"new", "--help"}, {"new", "a", "-h"}};
    for (const std::vector<std::string>& arguments : asking_for_help) {
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 0) << arguments.front();
        // rfind from position 0 can match only at the start, so the text must begin with the usage
        // line.
        EXPECT_EQ(run.output.rfind("usage: login_gate_batch", 0), 0U) << run.output;
        EXPECT_EQ(run.errors, "");
    }
}

TEST(CommandLine, AUsageMistakeShowsTheUsageOnStandardErrorAndExits2) {
    // In order: no command, an unknown one, too few operands (twice), too many, an unknown option,
    // an option without its value, with an empty value, and given twice.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"new"},
        {"new", "roster.csv"},
        {"new", "a", "b", "c"},
        {"new", "--bogus", "a", "b"},
        {"new", "--id-column"},
        {"new", "--id-column=", "a", "b"},
        {"new", "--id-column", "x", "--id-column", "y", "a", "b"}};
    for (const std::vector<std::string>& arguments : mistakes) {
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errors.find("usage: login_gate_batch"), std::string::npos) << run.errors;
    }
}

TEST(CommandLine, TellsItsVersion) {
    const run_result run = run_tool({"--version"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "login_gate_batch " LOGIN_GATE_VERSION "\n");
    EXPECT_EQ(run.errors, "");
}

// A refusal names the next step where the instructor would be left without one.
struct next_step_case {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> arguments; // in a workspace holding roster.csv and batch/
    int exit_status;
    std::string first_line; // "WORK/" stands for the workspace

    // PrintToStringParamName takes the test's name from what this prints. Without it gtest would
    // fall back to printing the struct's bytes, which make no valid name.
    friend void PrintTo(const next_step_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class NextStep : public tool_workspace, public testing::WithParamInterface<next_step_case> {};

TEST_P(NextStep, IsNamedInTheRefusal) {
    const fs::path roster = write("roster.csv", "student_id\n20240001\n");
    // The batch is made but never bundled, which the manifest case relies on: its
    // bundles/manifest.csv does not exist.
    ASSERT_EQ(run_tool({"new", roster.string(), path("batch").string()}).exit_status, 0);
    // A copy, because the parameter is constant and the placeholders are replaced in place.
    std::vector<std::string> arguments = GetParam().arguments;
    const std::string work = path("").string();
    const auto in_work = [&](std::string text) {
        for (std::size_t at = text.find("WORK/"); at != std::string::npos;
             at = text.find("WORK/", at)) {
            // Five characters go, the slash of "WORK/" among them, so the text of path("") has to
            // bring its own slash at the end.
            text.replace(at, 5, work);
        }
        return text;
    };
    for (std::string& argument : arguments) {
        argument = in_work(argument);
    }
    const run_result run = run_tool(arguments);
    EXPECT_EQ(run.exit_status, GetParam().exit_status);
    // Only the first line is compared, as more text may follow it. With no line feed at all, find
    // gives npos and substr takes the whole text.
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), in_work(GetParam().first_line));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, NextStep,
    testing::Values(
        next_step_case{"verify_before_bundling",
                       {"verify", "WORK/batch/bundles/manifest.csv", "WORK/roster.csv"},
                       2,
                       "login_gate_batch: WORK/batch/bundles/manifest.csv: cannot be read: No such "
                       "file or directory; a batch has a manifest once it is bundled (cmake "
                       "--workflow --preset dist), in its bundles/ folder"},
        next_step_case{"add_with_its_operands_swapped",
                       {"add", "WORK/batch", "WORK/roster.csv"},
                       2,
                       "login_gate_batch add: WORK/batch is a folder: add takes the ROSTER (a CSV "
                       "file) first, then the batch's DIR"},
        next_step_case{"new_from_a_batch_folder",
                       {"new", "WORK/batch", "WORK/other"},
                       2,
                       "login_gate_batch new: WORK/batch is a folder: new takes the ROSTER (a CSV "
                       "file) first, then the DIR of the new batch"},
        next_step_case{"grade_of_no_batch",
                       {"grade", "WORK/nowhere", "WORK/roster.csv"},
                       1,
                       "login_gate_batch: WORK/nowhere: folder: does not exist; make a batch with "
                       "login_gate_batch new, or give the folder of one"},
        next_step_case{"grade_with_no_answer_column",
                       {"grade", "WORK/batch", "WORK/roster.csv"},
                       1,
                       "login_gate_batch: WORK/roster.csv: line 1: answer: no column has this "
                       "header (the headers are student_id); name the column with "
                       "--answer-column"}),
    testing::PrintToStringParamName());

} // namespace
