// login_gate_batch's command line, as every command shares it: help on
// standard output, and a usage mistake told on standard error with exit 2.
#include "tool_process.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, HelpGoesToStandardOutput) {
    const std::vector<std::vector<std::string>> asking_for_help = {
        {"--help"}, {"-h"}, {"new", "--help"}, {"new", "a", "-h"}};
    for (const std::vector<std::string>& arguments : asking_for_help) {
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 0) << arguments.front();
        EXPECT_EQ(run.output.rfind("usage: login_gate_batch", 0), 0U) << run.output;
        EXPECT_EQ(run.errors, "");
    }
}

TEST(CommandLine, AUsageMistakeShowsTheUsageOnStandardErrorAndExits2) {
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

} // namespace
