// Every program of the batch, run as a process: it knows its own
// password and refuses a near miss of it, and its file holds the password
// only inside its key table.
#include "built_batch.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

class programs_test : public testing::TestWithParam<std::size_t> {
  protected:
    const built_program& own() const {
        return built_batch()[GetParam()];
    }
};

std::size_t count_occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST_P(programs_test, accepts_its_own_password) {
    const run_result run = run_with_input(own().command(), own().password() + "\n\n");
    EXPECT_EQ(run.output, own().greeting());
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, 0);
}

// The near miss has the password's length, so the check compares it
// character by character, up to the last.
TEST_P(programs_test, refuses_its_password_with_the_last_character_changed) {
    std::string near_miss = own().password();
    near_miss.back() = near_miss.back() == 'x' ? 'z' : 'x';
    const run_result run = run_with_input(own().command(), near_miss + "\n\n");
    EXPECT_EQ(run.output, refusal);
    EXPECT_EQ(run.exit_status, 0);
}

TEST_P(programs_test, holds_the_password_only_inside_its_key_table) {
    std::ifstream file(own().path(), std::ios::binary);
    ASSERT_TRUE(file) << own().path();
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    const std::string key_table = own().params.key_table;
    ASSERT_EQ(count_occurrences(bytes, key_table), 1U);
    EXPECT_EQ(count_occurrences(bytes, own().password()),
              count_occurrences(key_table, own().password()));
}

INSTANTIATE_TEST_SUITE_P(batch, programs_test, testing::Range(std::size_t{0}, built_batch().size()),
                         [](const testing::TestParamInfo<std::size_t>& test) {
                             return built_batch()[test.param].name;
                         });

} // namespace
