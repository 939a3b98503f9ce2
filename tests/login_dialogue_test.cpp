#include "login_dialogue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <locale>
#include <sstream>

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

// Runs the dialogue and returns what it left of its input.
std::string unread_after_dialogue(std::istream& in, std::ostream& out) {
    EXPECT_EQ(run_login_dialogue(in, out, sample), 0) << "the exit status is always 0";
    in.clear();
    return std::string(std::istreambuf_iterator<char>(in), {});
}

dialogue_run run_dialogue(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::string unread = unread_after_dialogue(in, out);
    return {out.str(), unread};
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

class LoginDialogue : public testing::TestWithParam<dialogue_case> {};

TEST_P(LoginDialogue, WritesTheOutcomeAndPausesForOneByteAfterTheWord) {
    const dialogue_run run = run_dialogue(GetParam().input);
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.unread, GetParam().unread);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LoginDialogue,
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
        dialogue_case{"byte_255_does_not_end_input", "\xff\xff\n\nZ", refused, "Z"}),
    testing::PrintToStringParamName());

bool is_whitespace_byte(int byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

class ByteAfterPassword : public testing::TestWithParam<int> {};

// Only the six whitespace bytes end the word; NUL ends the text the check
// compares; every other byte value makes it a different word.
TEST_P(ByteAfterPassword, EndsTheWordOnlyIfWhitespace) {
    const char byte = static_cast<char>(GetParam());
    const dialogue_run run = run_dialogue("Secret+Pass1"s + byte + "\n\nZ");
    const bool ends_word = is_whitespace_byte(GetParam());
    EXPECT_EQ(run.output, ends_word || GetParam() == 0 ? accepted : refused);
    // The pause takes the byte that ended the word and one more.
    EXPECT_EQ(run.unread, ends_word ? "\nZ" : "Z");
}

INSTANTIATE_TEST_SUITE_P(AllByteValues, ByteAfterPassword, testing::Range(0, 256));

// A locale that calls every byte whitespace: a word reader that asked the
// stream's locale would find no word at all.
class everything_is_space : public std::ctype<char> {
  public:
    everything_is_space() : std::ctype<char>(table()) {}

  private:
    static const mask* table() {
        static mask all_space[table_size];
        std::fill(std::begin(all_space), std::end(all_space), space);
        return all_space;
    }
};

TEST(LoginDialogueStreams, WhitespaceIsTheSameWhateverTheLocale) {
    std::istringstream in("Secret+Pass1\n\n");
    in.imbue(std::locale(in.getloc(), new everything_is_space));
    std::ostringstream out;
    unread_after_dialogue(in, out);
    EXPECT_EQ(out.str(), accepted);
}

// Standard output that fails every write: the run goes on as usual, reading
// the word and pausing, and still ends with status 0.
TEST(LoginDialogueStreams, AFailingOutputDoesNotStopTheRun) {
    std::istringstream in("Secret+Pass1\n\nnext");
    std::ostream failing(nullptr);
    EXPECT_EQ(unread_after_dialogue(in, failing), "next");
}

} // namespace
