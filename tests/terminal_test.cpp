// A program on a real pseudo-terminal, typed at as a student would: the
// terminal echoes what is typed, turns Enter into a line feed and every line
// feed written into a carriage return and a line feed.
#include "built_batch.h"
#include "child_process.h"

#include <gtest/gtest.h>

namespace {

// Runs the first program of the built batch on a pseudo-terminal, types at it, and compares
// everything the screen holds with the text expected, echo included. The fixture starts the
// program in its constructor, and SetUp waits for the prompt before a test types. Output gathers
// in one child for the whole test, so each expected screen starts again from the prompt.
const built_program& program() {
    return built_batch().front();
}

constexpr char enter = '\r';
constexpr char end_of_input = '\x04'; // Ctrl-D

class at_a_terminal_test : public testing::Test {
  protected:
    at_a_terminal_test() : student_(program().command(), on_terminal()) {}

    void SetUp() override {
        // A fatal failure here keeps the test's body from running, so nothing is typed at a
        // program that never asked.
        ASSERT_TRUE(student_.wait_for_output(prompt, ends_promptly)) << student_.output();
    }

    void type(const std::string& keys) {
        student_.write(keys);
    }
    // The screen once `last_line` is on it; all of it must be `expected`.
    void expect_screen(const std::string& last_line, const std::string& expected) {
        // The wait ends as soon as last_line is seen, so it has to be the last text expected;
        // otherwise the comparison below could run on half a screen.
        EXPECT_TRUE(student_.wait_for_output(last_line, ends_promptly)) << student_.output();
        EXPECT_EQ(student_.output(), expected);
    }
    void expect_exit_after_one_more_enter() {
        EXPECT_FALSE(student_.ends_within(still_waiting)) << "ended without the second Enter";
        type(std::string(1, enter));
        expect_exit_at_once();
    }
    void expect_exit_at_once() {
        // Fatal, because the exit status below means something only once the program has ended.
        ASSERT_TRUE(student_.ends_within(ends_promptly)) << "still waiting";
        EXPECT_EQ(student_.errors(), "");
        EXPECT_EQ(student_.exit_status(), 0);
    }
    const std::string& screen() const {
        return student_.output();
    }

  private:
    static child_process::setup on_terminal() {
        child_process::setup how;
        how.input = how.output = child_process::stream::terminal;
        return how;
    }

    child_process student_;
};

std::string greeting_lines() {
    return "Hi Student ID " + std::string(program().params.student_id) +
           "!\r\nYou successfully logged in!!!\r\n";
}

TEST_F(at_a_terminal_test, the_right_password_is_greeted_and_the_window_waits_for_enter) {
    type(program().password() + enter);
    expect_screen("logged in!!!\r\n", prompt + program().password() + "\r\n" + greeting_lines());
    expect_exit_after_one_more_enter();
    // The closing "\r\n" is the echo of the second Enter; the program itself adds nothing after
    // the greeting.
    EXPECT_EQ(screen(), prompt + program().password() + "\r\n" + greeting_lines() + "\r\n");
}

TEST_F(at_a_terminal_test, a_wrong_password_is_refused_and_the_window_waits_for_enter) {
    type("not-the-password" + std::string(1, enter));
    expect_screen("denined!\r\n", prompt + "not-the-password\r\nAccess denined!\r\n");
    expect_exit_after_one_more_enter();
}

TEST_F(at_a_terminal_test, blank_lines_before_the_password_do_not_repeat_the_prompt) {
    type(std::string(1, enter) + "   " + enter + "\t" + enter);
    type(program().password() + enter);
    expect_screen("logged in!!!\r\n",
                  prompt + "\r\n   \r\n\t\r\n" + program().password() + "\r\n" + greeting_lines());
    expect_exit_after_one_more_enter();
}

TEST_F(at_a_terminal_test, end_of_input_at_the_prompt_is_refused_and_ends_at_once) {
    // Ctrl-D on an empty line ends the input; after other keys it would only hand those over.
    type(std::string(1, end_of_input));
    expect_exit_at_once();
    EXPECT_EQ(screen(), prompt + "Access denined!\r\n");
}

} // namespace
