// One deliverable as a student meets it: a real process on real pipes, with
// standard streams that end, close or fail under it.
#include "batch.h"
#include "child_process.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const deliverable& program() {
    return built_batch().front();
}

// Long enough for a running program to have ended if it were not waiting.
constexpr auto still_waiting = 300ms;
constexpr auto ends_promptly = 10s;

TEST(Deliverable, ShowsThePromptBeforeAnyInputAndWaitsForEnterAfterTheGreeting) {
    child_process child({program().path()});
    ASSERT_TRUE(child.wait_for_output(prompt, ends_promptly)) << child.output();
    EXPECT_EQ(child.output(), prompt);

    child.write(program().password() + "\n");
    ASSERT_TRUE(child.wait_for_output("You successfully logged in!!!\n", ends_promptly));
    EXPECT_FALSE(child.ends_within(still_waiting)) << "ended without the second Enter";

    child.write("anything typed on this line\n");
    ASSERT_TRUE(child.ends_within(ends_promptly));
    EXPECT_EQ(child.output(), program().greeting());
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(Deliverable, WaitsForEnterAfterRefusing) {
    child_process child({program().path()});
    child.write("wrong-password\n");
    ASSERT_TRUE(child.wait_for_output("Access denined!\n", ends_promptly));
    EXPECT_FALSE(child.ends_within(still_waiting));
    child.write("\n");
    ASSERT_TRUE(child.ends_within(ends_promptly));
    EXPECT_EQ(child.output(), refusal);
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(Deliverable, DoesNotWaitWhenTextFollowsThePasswordOnItsLine) {
    child_process child({program().path()});
    child.write(program().password() + " and more\n");
    ASSERT_TRUE(child.ends_within(ends_promptly)) << "waited although the input is still open";
    EXPECT_EQ(child.output(), program().greeting());
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(Deliverable, JudgesAWordThatEndsTheInputAndEndsAtOnce) {
    const run_result run = run_with_input({program().path()}, program().password());
    EXPECT_EQ(run.output, program().greeting());
    EXPECT_EQ(run.exit_status, 0);
}

TEST(Deliverable, IgnoresItsCommandLine) {
    const run_result run =
        run_with_input({program().path(), "--help", "wrong-password"}, program().password());
    EXPECT_EQ(run.output, program().greeting());
    EXPECT_EQ(run.exit_status, 0);
}

// A way a standard stream can be set up, named for the test's name.
struct stream_case {
    const char* name;
    child_process::stream kind;

    friend void PrintTo(const stream_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class EndedInput : public testing::TestWithParam<stream_case> {};

TEST_P(EndedInput, RefusesAtOnce) {
    child_process::setup how;
    how.input = GetParam().kind;
    child_process child({program().path()}, how);
    ASSERT_TRUE(child.ends_within(ends_promptly));
    EXPECT_EQ(child.output(), refusal);
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, EndedInput,
                         testing::Values(stream_case{"closed", child_process::stream::closed},
                                         stream_case{"empty", child_process::stream::null_device},
                                         stream_case{"no_writer",
                                                     child_process::stream::pipe_without_reader}),
                         testing::PrintToStringParamName());

class FailedOutput : public testing::TestWithParam<stream_case> {};

// Nothing can be seen, but the run goes on: it still reads the word, still
// waits for Enter, is not ended by a signal, and exits with status 0.
TEST_P(FailedOutput, StillPausesAndExitsZeroSilently) {
    child_process::setup how;
    how.output = GetParam().kind;
    child_process child({program().path()}, how);
    child.write(program().password() + "\n");
    EXPECT_FALSE(child.ends_within(still_waiting)) << "did not wait for Enter";
    child.write("\n");
    ASSERT_TRUE(child.ends_within(ends_promptly));
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0) << "ended by a signal or with a failure status";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FailedOutput,
    testing::Values(stream_case{"closed", child_process::stream::closed},
                    stream_case{"full_device", child_process::stream::full_device},
                    stream_case{"reader_gone", child_process::stream::pipe_without_reader}),
    testing::PrintToStringParamName());

// A word larger than the memory the process may have: no crash and no abort;
// the partial word is dropped and refused, and the program ends without
// waiting although its input is still open.
TEST(Deliverable, RefusesAWordThatOutgrowsMemoryAndEndsAtOnce) {
    constexpr std::size_t limit = 64U << 20;
    child_process::setup how;
    how.address_space_limit = limit;
    child_process child({program().path()}, how);
    const std::string chunk(1U << 20, 'a');
    for (std::size_t written = 0; written < 4 * limit; written += chunk.size()) {
        child.write(chunk);
    }
    ASSERT_TRUE(child.ends_within(ends_promptly)) << "waited for input after running out";
    EXPECT_EQ(child.output(), refusal);
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0);
}

} // namespace
