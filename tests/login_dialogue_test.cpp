#include "c_streams.h"
#include "login_dialogue.h"
#include "word_rule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

const build_params sample{"00420042", "abcdSecret+Pass1xyz", 4, 12};

const std::string prompt = "Please enter password:";
const std::string accepted = prompt + "Hi Student ID 00420042!\nYou successfully logged in!!!\n";
const std::string refused = prompt + "Access denined!\n";

struct dialogue_run {
    std::string output;
    std::string unread; // what the dialogue left of its input
};

dialogue_run run_dialogue(const std::string& input) {
    c_stream in = stream_of(input);
    c_stream out = stream_of("");
    EXPECT_EQ(run_login_dialogue(in.get(), out.get(), sample), 0) << "the exit status is always 0";
    std::rewind(out.get());
    return {rest_of(out.get()), rest_of(in.get())};
}

// The same through the program's own buffer, which reads the file under the
// stream `block_size` bytes at a time with the platform's call; what it
// left is what its buffer still holds and the rest of the file.
dialogue_run run_dialogue_in_blocks(const std::string& input, std::size_t block_size) {
    c_stream in = stream_of(input);
    c_stream out = stream_of("");
    std::vector<char> block(block_size);
    byte_input bytes(in.get(), block.data(), block.size());
    EXPECT_EQ(run_login_dialogue(bytes, out.get(), sample), 0) << "the exit status is always 0";
    std::rewind(out.get());
    std::string unread;
    for (int byte = bytes.next(); byte != EOF; byte = bytes.next()) {
        unread.push_back(static_cast<char>(byte));
    }
    return {rest_of(out.get()), unread};
}

// Every way the dialogue reads: a C stream, and blocks of sizes that end
// inside the word, inside the prompt's answer and far past it.
std::vector<std::pair<std::string, dialogue_run>> runs_of(const std::string& input) {
    std::vector<std::pair<std::string, dialogue_run>> runs = {{"C stream", run_dialogue(input)}};
    for (const std::size_t block_size : {1u, 2u, 5u, 64u, 1u << 16}) {
        runs.emplace_back("blocks of " + std::to_string(block_size),
                          run_dialogue_in_blocks(input, block_size));
    }
    return runs;
}

struct dialogue_case {
    const char* name;
    std::string input;
    std::string output;
    std::string unread;

    friend void PrintTo(const dialogue_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class login_dialogue_test : public testing::TestWithParam<dialogue_case> {};

TEST_P(login_dialogue_test, writes_the_outcome_and_pauses_for_one_byte_after_the_word) {
    for (const auto& [reader, run] : runs_of(GetParam().input)) {
        SCOPED_TRACE(reader);
        EXPECT_EQ(run.output, GetParam().output);
        EXPECT_EQ(run.unread, GetParam().unread);
    }
}

INSTANTIATE_TEST_SUITE_P(
    inputs, login_dialogue_test,
    testing::Values(
        dialogue_case{"password_then_enter", "Secret+Pass1\n\nnext", accepted, "next"},
        dialogue_case{"wrong_word", "wrong\nline\n", refused, "ine\n"},
        dialogue_case{"blank_lines_and_spaces_first", " \t\n\r\n\v\fSecret+Pass1\n\n", accepted,
                      ""},
        dialogue_case{"text_after_the_word", "Secret+Pass1 more text\n", accepted, "ore text\n"},
        dialogue_case{"second_word_is_not_judged", "wrong Secret+Pass1\n", refused,
                      "ecret+Pass1\n"},
        dialogue_case{"empty_input", "", refused, ""},
        dialogue_case{"only_whitespace", " \n\t\n", refused, ""},
        dialogue_case{"input_ends_after_the_word", "Secret+Pass1", accepted, ""},
        dialogue_case{"nul_ends_the_text_not_the_word", "Secret+Pass1\0tail\n\nZ"s, accepted, "Z"},
        dialogue_case{"byte_255_is_a_word_character", "Secret+Pass1\xff\n\nZ", refused, "Z"},
        dialogue_case{"byte_255_does_not_end_input", "\xff\xff\n\nZ", refused, "Z"},
        // Longer than a block and than the word's first room, so that it
        // grows while bytes are read straight into it.
        dialogue_case{"word_of_300_bytes", std::string(300, 'w') + " \nZ", refused, "Z"},
        dialogue_case{"word_of_300_bytes_ends_the_input", std::string(300, 'w'), refused, ""}),
    testing::PrintToStringParamName());

class byte_after_password_test : public testing::TestWithParam<int> {};

// Only the six whitespace bytes end the word; NUL ends the text the check
// compares; every other byte value makes it a different word.
TEST_P(byte_after_password_test, ends_the_word_only_if_whitespace) {
    const char byte = static_cast<char>(GetParam());
    const bool ends_word = ends_a_word(GetParam());
    for (const auto& [reader, run] : runs_of("Secret+Pass1"s + byte + "\n\nZ")) {
        SCOPED_TRACE(reader);
        EXPECT_EQ(run.output, ends_word || GetParam() == 0 ? accepted : refused);
        // The pause takes the byte that ended the word and one more.
        EXPECT_EQ(run.unread, ends_word ? "\nZ" : "Z");
    }
}

INSTANTIATE_TEST_SUITE_P(all_byte_values, byte_after_password_test, testing::Range(0, 256));

// Standard output that fails every write: the run goes on as usual, reading
// the word and pausing, and still ends with status 0.
TEST(login_dialogue_streams_test, a_failing_output_does_not_stop_the_run) {
    c_stream in = stream_of("Secret+Pass1\n\nnext");
    c_stream failing(std::fopen("/dev/full", "w"), std::fclose);
    ASSERT_TRUE(failing);
    EXPECT_EQ(run_login_dialogue(in.get(), failing.get(), sample), 0);
    EXPECT_EQ(rest_of(in.get()), "next");
}

} // namespace
