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

// Runs login_gate_batch as a child process with many argument lists and checks its exit status,
// standard output and standard error. The plain tests need no files; the two fixtures work in a
// workspace where a one-student batch is made first, so that a refusal comes from the mistake
// under test and not from a missing batch. Usage mistakes are checked down to the last byte after
// their first line, while the next-step cases compare the first line alone. Both are tables, so a
// new message usually needs just a new row.
TEST(command_line_test, help_goes_to_standard_output) {
    // The last row gives `new` one operand where it takes two: a request for help wins over the
    // mistake, wherever it stands.
    const std::vector<std::vector<std::string>> asking_for_help = {
        {"--help"}, {"-h"}, {"new", "--help"}, {"new", "a", "-h"}};
    for (const std::vector<std::string>& arguments : asking_for_help) {
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 0) << arguments.front();
        // rfind from position 0 can match at the very start alone, which makes this a "begins
        // with" check.
        EXPECT_EQ(run.output.rfind("usage: login_gate_batch", 0), 0U) << run.output;
        EXPECT_EQ(run.errors, "");
    }
}

// Without a command, or with none of its commands, the tool lists them.
TEST(command_line_test, a_mistaken_command_shows_the_commands_on_standard_error_and_exits2) {
    const std::vector<std::vector<std::string>> mistakes = {{}, {"frobnicate"}};
    for (const std::vector<std::string>& arguments : mistakes) {
        const run_result run = run_tool(arguments);
        // The whole list is printed, not its front(), because the first case is empty and has no
        // front.
        EXPECT_EQ(run.exit_status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(run.output, "");
        // Sought anywhere in the text, so other words may come before the usage.
        EXPECT_NE(run.errors.find("usage: login_gate_batch"), std::string::npos) << run.errors;
    }
}

// A usage mistake in a command is told in one line, then where that
// command's help is; the help itself would push the line out of sight.
class usage_mistake_test : public tool_workspace {};

TEST_F(usage_mistake_test, is_one_line_and_where_the_commands_help_is) {
    const fs::path roster = write("roster.csv", "student_id\n20240001\n");
    const std::string batch = path("batch").string();
    ASSERT_EQ(run_tool({"new", roster.string(), batch}).exit_status, 0);
    // A database of the course server's, for grade's times.
    ASSERT_EQ(
        run_tool({"serve", "--extend", "20240001", "--due", "2027-01-15 10:00", batch}).exit_status,
        0);
    const std::string database = batch + "/course.sqlite";
    // The middle of each message about a time, shared by the cases: the option's name goes before
    // it and the refused time, in quotes, after it. For example "--due takes a time" + in_range +
    // "\"0001-01-01 00:00\"".
    const std::string in_range = std::string(" in the years 2000 to 2099, such as ") +
                                 "2027-01-15T23:59+01:00, 2027-01-15T22:59Z or 2027-01-15 23:59 "
                                 "(in the time zone of TZ), not ";
    // Each `says` need only be part of the line, but the command has to come first in `arguments`,
    // since the loop takes the expected prefix from there. Two of the times lie just outside the
    // range on either side: 1999-12-31 23:59 is the last minute before 2000, and 2100-01-01T00:00Z
    // the first moment after 2099.
    const struct {
        std::vector<std::string> arguments; // the command first
        std::string says;                   // in its line
    } cases[] = {
        {{"new"}, "new takes"},
        {{"new", "roster.csv"}, "new takes"},
        {{"new", "a", "b", "c"}, "new takes"},
        {{"new", "--bogus", "a", "b"}, "unknown option --bogus"},
        {{"new", "--id-column"}, "--id-column needs a value"},
        {{"new", "--id-column=", "a", "b"}, "--id-column needs a value"},
        {{"new", "--id-column", "x", "--id-column", "y", "a", "b"}, "--id-column is given twice"},
        {{"add", roster.string()}, "add takes"},
        {{"grade", batch}, "grade takes"},
        {{"grade", "--due", "0001-01-01 00:00", batch, database},
         "--due takes a time" + in_range + "\"0001-01-01 00:00\""},
        {{"grade", "--closes", "2100-01-01T00:00Z", batch, database},
         "--closes takes a time" + in_range + "\"2100-01-01T00:00Z\""},
        {{"verify"}, "verify takes"},
        {{"mapping", batch}, "mapping takes"},
        {{"serve"}, "serve takes"},
        {{"serve", "--listen", "nowhere", batch}, "--listen takes HOST:PORT"},
        {{"serve", "--due", "1999-12-31 23:59", batch},
         "--due takes a time" + in_range + "\"1999-12-31 23:59\""},
        {{"serve", "--extend", "20240001", "--due", "0001-01-01 00:00", batch},
         "--due takes a time" + in_range + "\"0001-01-01 00:00\""},
        {{"serve", "--extend", "20240001", "--due", "2027-01-15 10:00", "--closes",
          "2027-01-15 09:00", batch},
         "comes before --due"},
        {{"serve", "--extend", "20240001", "--closes", "2027-01-15 09:00", batch},
         "--extend takes --due"},
        {{"serve", "--site", path("").string(), batch}, "--site takes the site's folder"},
        {{"serve", "--site", path("").string(), "--due", "2027-01-15 10:00"},
         "--site takes only --listen"},
        {{"serve", "--site", path("").string(), "--rescan", "0"},
         "--rescan takes whole seconds, 1 or more, such as 5, not \"0\""},
        {{"serve", "--rescan", "5", batch}, "--rescan goes with --site"},
        {{"backup", batch}, "backup takes"},
        {{"lti"}, "lti takes"},
        {{"lti", "show"}, "lti takes"},
        {{"lti", "show", "--site", batch, batch}, "lti takes"},
        {{"lti", "roster", "--site", batch}, "lti takes"},
        {{"lti", "show", "--site", batch, "--issuer", "https://lms.example.edu"},
         "lti show takes no option but --site"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.arguments));
        const run_result run = run_tool(each.arguments);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.output, "");
        const std::string command = each.arguments.front();
        // Keeps the line feed, so that its size marks where the rest begins. Without a line feed,
        // npos + 1 wraps round to 0, the line is empty and the prefix check below fails.
        const std::string line = run.errors.substr(0, run.errors.find('\n') + 1);
        EXPECT_EQ(line.rfind("login_gate_batch " + command + ": ", 0), 0U) << run.errors;
        EXPECT_NE(line.find(each.says), std::string::npos) << run.errors;
        // Compared whole: after the line comes the pointer to the help and nothing else, so
        // printing the full usage here would fail.
        EXPECT_EQ(run.errors.substr(line.size()),
                  "Try 'login_gate_batch " + command + " --help'\n");
    }
}

TEST(command_line_test, tells_its_version) {
    const run_result run = run_tool({"--version"});
    EXPECT_EQ(run.exit_status, 0);
    // The version is joined to the text around it by the compiler, so LOGIN_GATE_VERSION has to be
    // a string literal.
    EXPECT_EQ(run.output, "login_gate_batch " LOGIN_GATE_VERSION "\n");
    EXPECT_EQ(run.errors, "");
}

// A refusal names the next step where the instructor would be left without one.
struct next_step_case {
    // Becomes part of the test's name through PrintTo, so it has to be unique in the table and
    // made of letters, digits and underscores.
    const char* name;
    std::vector<std::string> arguments; // in a workspace holding roster.csv and batch/
    int exit_status;
    std::string first_line; // "WORK/" stands for the workspace

    // Found by GoogleTest through the argument's type; PrintToStringParamName names each test with
    // what this writes.
    friend void PrintTo(const next_step_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class next_step_test : public tool_workspace, public testing::WithParamInterface<next_step_case> {};

TEST_P(next_step_test, is_named_in_the_refusal) {
    const fs::path roster = write("roster.csv", "student_id\n20240001\n");
    // The batch is made but not bundled: the verify case relies on bundles/manifest.csv not being
    // there.
    ASSERT_EQ(run_tool({"new", roster.string(), path("batch").string()}).exit_status, 0);
    // A copy, since the parameter is const and the placeholders are filled in below.
    std::vector<std::string> arguments = GetParam().arguments;
    const std::string work = path("").string();
    // Puts the workspace's real path in place of "WORK/". The five characters replaced include the
    // slash, so `work` has to end in one itself: "WORK/batch" becomes `work` followed directly by
    // "batch". The expected line goes through the same function as the arguments, so the two agree
    // on the path.
    const auto in_work = [&](std::string text) {
        for (std::size_t at = text.find("WORK/"); at != std::string::npos;
             at = text.find("WORK/", at)) {
            text.replace(at, 5, work);
        }
        return text;
    };
    for (std::string& argument : arguments) {
        argument = in_work(argument);
    }
    const run_result run = run_tool(arguments);
    EXPECT_EQ(run.exit_status, GetParam().exit_status);
    // Only the first line, without its line feed, is compared; text with no line feed is taken
    // whole. Lines after it, such as a pointer to the help, are left to the usage tests.
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), in_work(GetParam().first_line));
}

// The exit status is part of each case because refusals differ: an unreadable manifest or a folder
// given as the ROSTER ends with 2, while a batch folder that does not exist or an answers file
// without its column ends with 1.
INSTANTIATE_TEST_SUITE_P(
    refusals, next_step_test,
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
