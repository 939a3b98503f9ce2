#include "password_check.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// The password "Secret+Pass1" stands in the middle of its table, between
// characters that a check with a wrong offset or length would pick up.
const build_params sample{"00420042", "abcdSecret+Pass1xyz", 4, 12};

struct word_case {
    const char* name;
    std::string word;
    bool accepted;

    friend void PrintTo(const word_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class password_matches_test : public testing::TestWithParam<word_case> {};

TEST_P(password_matches_test, judges_the_word_against_the_stretch_of_the_key_table) {
    EXPECT_EQ(password_matches(GetParam().word, sample), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    words, password_matches_test,
    testing::Values(word_case{"the_password", "Secret+Pass1", true}, word_case{"empty", "", false},
                    word_case{"one_character_short", "Secret+Pass", false},
                    word_case{"password_and_one_more", "Secret+Pass1x", false},
                    word_case{"stretch_one_too_early", "dSecret+Pass", false},
                    word_case{"stretch_one_too_late", "ecret+Pass1x", false},
                    word_case{"last_character_differs", "Secret+Pass2", false},
                    word_case{"case_of_one_letter", "secret+Pass1", false},
                    word_case{"whole_key_table", "abcdSecret+Pass1xyz", false},
                    word_case{"nul_after_the_password", "Secret+Pass1\0tail"s, true},
                    word_case{"nul_inside_the_password", "Secret\0Pass1"s, false},
                    word_case{"password_with_trailing_space", "Secret+Pass1 ", false}),
    testing::PrintToStringParamName());

// A key table laid out against pages the process may not touch: a read of
// any byte of the table outside where it is allowed ends the test with a
// fault, whatever the compiler or sanitizer.
class guarded_key_table_test : public testing::Test {
  protected:
    static constexpr const char* password = "Secret+Pass1";
    static constexpr std::size_t length = 12;

    // A failed mapping ends the test here: the body never runs unguarded.
    void SetUp() override {
        void* pages =
            ::mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        memory_ = static_cast<char*>(pages);
        std::fill(memory_, memory_ + 3 * page_, '#');
        ASSERT_EQ(::mprotect(memory_, page_, PROT_NONE), 0);
        ASSERT_EQ(::mprotect(memory_ + 2 * page_, page_, PROT_NONE), 0);
    }
    void TearDown() override {
        if (memory_ != nullptr) {
            ::munmap(memory_, 3 * page_);
        }
    }

    // The table's readable part holds exactly the password; `offset` table
    // characters before it, and all after it, lie in forbidden pages.
    build_params table_with_password_at(char* start, std::size_t offset) {
        std::copy(password, password + length, start);
        return {"00420042", start - offset, offset, length};
    }
    char* first_readable() {
        return memory_ + page_;
    }
    char* end_of_readable() {
        return memory_ + 2 * page_;
    }
    build_params stretch_in_forbidden_page() {
        return {"00420042", end_of_readable(), 0, length};
    }

  private:
    std::size_t page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char* memory_ = nullptr;
};

TEST_F(guarded_key_table_test, reads_nothing_past_a_stretch_that_ends_the_table) {
    const build_params params = table_with_password_at(end_of_readable() - length, 40);
    EXPECT_TRUE(password_matches("Secret+Pass1", params));
    EXPECT_FALSE(password_matches("Secret+Pass2", params));
}

TEST_F(guarded_key_table_test, reads_nothing_before_the_stretch) {
    const build_params params = table_with_password_at(first_readable(), 40);
    EXPECT_TRUE(password_matches("Secret+Pass1", params));
    EXPECT_FALSE(password_matches("Xecret+Pass1", params));
}

TEST_F(guarded_key_table_test, compares_no_character_when_the_length_differs) {
    const build_params params = stretch_in_forbidden_page();
    for (const std::string word : {"", "Secret+Pass", "Secret+Pass1x", "a much longer word"}) {
        EXPECT_FALSE(password_matches(word, params)) << word;
    }
}

} // namespace
