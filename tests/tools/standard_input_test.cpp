// A student's program reads its input a block at a time, not a byte at a
// time: a long line pasted or piped in costs a few reads, counted by strace.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

class standard_input : public tool_workspace {};

TEST_F(standard_input, a_program_reads_standard_input_a_block_at_a_time) {
    // 100,000 bytes and the two Enters: a read a byte at a time takes
    // 100,002, one through stdio's 4 KiB buffer 26; a 64 KiB block, 2.
    const std::string typed = std::string(100000, 'x') + "\n\n";
    const std::filesystem::path input = write("typed.txt", typed);
    const std::filesystem::path trace = path("trace.txt");
    const run_result run = run_with_input(
        traced_by_strace({"-e", "trace=read", "-o", trace.string(), "/bin/sh", "-c",
                          "exec \"$0\" < \"$1\"", LOGIN_GATE_FIRST_PROGRAM, input.string()}),
        "");
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_NE(run.output.find("Access denined!"), std::string::npos) << run.output;
    const std::string traced = read_file(trace);
    const std::regex read_of_input(R"(\bread\(0,)");
    const auto reads = std::distance(
        std::sregex_iterator(traced.begin(), traced.end(), read_of_input), std::sregex_iterator());
    EXPECT_GE(reads, 2);
    EXPECT_LE(reads, 4) << "reads of standard input for " << typed.size() << " bytes";
}

} // namespace
