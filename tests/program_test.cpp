// One program as a student meets it: a real process on real pipes, with
// standard streams that end, close or fail under it.
#include "built_batch.h"
#include "child_process.h"
#include "sanitized.h"
#include "word_rule.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

const built_program& program() {
    return built_batch().front();
}

// Whether the run still waits for a line, as the kernel shows it: asleep in
// a read of its standard input with all that was typed taken. Through a
// launcher (an emulator, a memory checker) the process seen is the
// launcher's, so there the run is given `time` to end instead.
bool still_waits(child_process& child, std::chrono::milliseconds time = still_waiting) {
    return started_through_launcher() ? !child.ends_within(time)
                                      : child.waits_for_input(ends_promptly);
}

TEST(program_test, shows_the_prompt_before_any_input_and_waits_for_enter_after_the_greeting) {
    child_process child(program().command());
    ASSERT_TRUE(child.wait_for_output(prompt, ends_promptly)) << child.output();
    EXPECT_EQ(child.output(), prompt);

    child.write(program().password() + "\n");
    ASSERT_TRUE(child.wait_for_output("logged in!!!" + target_platform().line_end, ends_promptly));
    EXPECT_TRUE(still_waits(child)) << "ended without the second Enter";

    child.write("anything typed on this line\n");
    ASSERT_TRUE(child.ends_within(ends_promptly));
    EXPECT_EQ(child.output(), program().greeting());
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(program_test, waits_for_enter_after_refusing) {
    child_process child(program().command());
    child.write("wrong-password\n");
    ASSERT_TRUE(child.wait_for_output("denined!" + target_platform().line_end, ends_promptly));
    EXPECT_TRUE(still_waits(child)) << "ended without the second Enter";
    child.write("\n");
    ASSERT_TRUE(child.ends_within(ends_promptly));
    EXPECT_EQ(child.output(), refusal);
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(program_test, does_not_wait_when_text_follows_the_password_on_its_line) {
    child_process child(program().command());
    child.write(program().password() + " and more\n");
    ASSERT_TRUE(child.ends_within(ends_promptly)) << "waited although the input is still open";
    EXPECT_EQ(child.output(), program().greeting());
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(program_test, judges_a_word_that_ends_the_input_and_ends_at_once) {
    const run_result run = run_with_input(program().command(), program().password());
    EXPECT_EQ(run.output, program().greeting());
    EXPECT_EQ(run.exit_status, 0);
}

TEST(program_test, ignores_its_command_line) {
    const run_result run =
        run_with_input(program().command({"--help", "wrong-password"}), program().password());
    EXPECT_EQ(run.output, program().greeting());
    EXPECT_EQ(run.exit_status, 0);
}

// Emulators and memory checkers reserve far more address space than any
// limit a test could set, as the address sanitizer does.
bool can_limit_address_space() {
    return !address_sanitized && !started_through_launcher();
}

using stream = child_process::stream;

// What happens once the input of a fault case is written.
enum class then {
    waits_for_enter, // the run goes on until one more line is typed
    input_closed,    // the test closes standard input and the run ends at once
    input_left_open, // the run ends at once although its input is still open
};

struct fault_case {
    std::string name;
    child_process::setup how;
    std::string typed;               // written to standard input first,
    std::size_t long_word_bytes = 0; // then this many bytes of one letter,
    std::string typed_after;         // then these
    then next;
    std::string shown; // all of standard output, as far as the test can read it

    friend void PrintTo(const fault_case& test, std::ostream* out) {
        *out << test.name;
    }
};

child_process::setup with_input(stream kind) {
    child_process::setup how;
    how.input = kind;
    return how;
}

child_process::setup with_output(stream kind) {
    child_process::setup how;
    how.output = kind;
    return how;
}

child_process::setup with_address_space_limit(std::size_t bytes) {
    child_process::setup how;
    how.address_space_limit = bytes;
    return how;
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

void write_long_word(child_process& child, std::size_t bytes) {
    const std::string chunk(mebibyte, 'a');
    for (std::size_t written = 0; written < bytes; written += chunk.size()) {
        child.write(std::string_view(chunk).substr(0, bytes - written));
    }
}

std::vector<fault_case> fault_cases() {
    const child_process::setup pipes;
    const std::string password = program().password();
    const std::string greeting = program().greeting();
    std::vector<fault_case> cases = {
        {"input_closed", with_input(stream::closed), "", 0, "", then::input_left_open, refusal},
        {"input_empty", with_input(stream::null_device), "", 0, "", then::input_left_open, refusal},
        {"input_without_writer", with_input(stream::pipe_without_reader), "", 0, "",
         then::input_left_open, refusal},
        // Nothing can be seen, but the run goes on: it reads the word, waits
        // for Enter, is not ended by a signal, and exits with status 0.
        {"output_closed", with_output(stream::closed), password + "\n", 0, "",
         then::waits_for_enter, ""},
        {"output_full_device", with_output(stream::full_device), password + "\n", 0, "",
         then::waits_for_enter, ""},
        {"output_reader_gone_before_first_write", with_output(stream::pipe_without_reader),
         password + "\n", 0, "", then::waits_for_enter, ""},
        // Running out of memory drops the partial word, refuses it and skips
        // the pause, although the rest of the word is still coming.
        {"memory_exhausted_by_the_word", with_address_space_limit(64 * mebibyte), "",
         256 * mebibyte, "", then::input_left_open, refusal},
        {"word_of_48_MiB", pipes, "", 48 * mebibyte, "\n", then::waits_for_enter, refusal},
        {"password_then_nul_then_48_MiB", pipes, password + '\0', 48 * mebibyte, "\n",
         then::waits_for_enter, greeting},
        // Where CR LF is read as one line feed, the pause takes it and waits
        // for the next line; elsewhere it takes the CR and the LF at once.
        {"password_then_cr_lf", pipes, password + "\r\n", 0, "",
         target_platform().reads_cr_lf_as_line_feed ? then::waits_for_enter : then::input_left_open,
         greeting},
    };
    // Only the six whitespace bytes end the word; NUL ends the text the
    // check compares; every other byte value makes it a different word,
    // except the platform's end-of-input marker (Ctrl-Z on Windows).
    const auto marker = target_platform().end_of_input_marker;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string number = std::to_string(byte);
        const bool ends_input = marker && static_cast<unsigned char>(*marker) == byte;
        const bool accepted = byte == 0 || ends_a_word(byte) || ends_input;
        cases.push_back({"byte_" + std::string(3 - number.size(), '0') + number + "_after_password",
                         pipes, password + static_cast<char>(byte), 0, "", then::input_closed,
                         accepted ? greeting : refusal});
    }
    return cases;
}

class faults_test : public testing::TestWithParam<fault_case> {};

TEST_P(faults_test, show_exactly_the_outcome_and_exit_zero_silently) {
    const fault_case& test = GetParam();
    if (test.how.address_space_limit && !can_limit_address_space()) {
        GTEST_SKIP() << "a sanitized or launched program cannot run under an address-space limit";
    }
    child_process child(program().command(), test.how);
    child.write(test.typed);
    write_long_word(child, test.long_word_bytes);
    child.write(test.typed_after);
    switch (test.next) {
    case then::waits_for_enter:
        // Waiting counts only once the outcome is out, however slowly the
        // program started; where nothing can be seen, a launched one is
        // given the time.
        if (!test.shown.empty()) {
            ASSERT_TRUE(child.wait_for_output(test.shown, ends_promptly)) << child.output();
        }
        EXPECT_TRUE(still_waits(child, test.shown.empty() ? 10 * still_waiting : still_waiting))
            << "ended without the second Enter";
        child.write("\n");
        break;
    case then::input_closed:
        child.close_input();
        break;
    case then::input_left_open:
        break;
    }
    ASSERT_TRUE(child.ends_within(ends_promptly)) << "still waiting for input";
    EXPECT_EQ(child.output(), test.shown);
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.exit_status(), 0) << "ended by a signal or with a failure status";
}

INSTANTIATE_TEST_SUITE_P(streams, faults_test, testing::ValuesIn(fault_cases()),
                         testing::PrintToStringParamName());

} // namespace
