// The draw behind every key table and length: within its range and uniform,
// so that no character, length or position is likelier than another.
#include "batch/key_draw.h"
#include "batch_format.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

// Pearson's chi-square of `counts` against the same expectation in each of
// `bins` bins; values outside the bins fail the test before this is asked.
double chi_square(const std::map<std::size_t, std::size_t>& counts, std::size_t bins,
                  std::size_t draws) {
    const double expected = static_cast<double>(draws) / static_cast<double>(bins);
    double sum = 0;
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const auto found = counts.find(bin);
        const double seen = found == counts.end() ? 0.0 : static_cast<double>(found->second);
        sum += (seen - expected) * (seen - expected) / expected;
    }
    return sum;
}

// Above these, a fair draw fails about once in a million runs (Wilson-Hilferty).
struct uniformity_case {
    const char* name;
    batch_format::length_range range;
    double critical_chi_square;

    friend void PrintTo(const uniformity_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class key_draw_between_test : public testing::TestWithParam<uniformity_case> {};

TEST_P(key_draw_between_test, stays_in_range_and_is_uniform) {
    const auto [name, range, critical] = GetParam();
    const std::size_t bins = range.high - range.low + 1;
    const std::size_t draws = bins * 200;
    key_draw draw;
    std::map<std::size_t, std::size_t> counts;
    for (std::size_t i = 0; i < draws; ++i) {
        const std::size_t value = draw.between(range.low, range.high);
        ASSERT_GE(value, range.low);
        ASSERT_LE(value, range.high);
        ++counts[value - range.low];
    }
    EXPECT_LT(chi_square(counts, bins, draws), critical);
}

INSTANTIATE_TEST_SUITE_P(
    ranges, key_draw_between_test,
    testing::Values(uniformity_case{"password_length", batch_format::password_length, 46.0},
                    uniformity_case{"key_table_length", batch_format::key_table_length, 282.0},
                    uniformity_case{"offset_in_the_shortest_table", {0, 78 - 10}, 139.0}),
    testing::PrintToStringParamName());

TEST(key_draw_test, tables_use_every_key_character_alike_and_no_other) {
    key_draw draw;
    const std::size_t draws = batch_format::key_characters.size() * 1000;
    const std::string table = draw.key_table(draws);
    ASSERT_EQ(table.size(), draws);
    std::map<std::size_t, std::size_t> counts;
    for (char c : table) {
        const std::size_t at = batch_format::key_characters.find(c);
        ASSERT_NE(at, std::string_view::npos) << "drew " << static_cast<int>(c);
        ++counts[at];
    }
    EXPECT_LT(chi_square(counts, batch_format::key_characters.size(), draws), 146.0);
}

} // namespace

namespace {

class kernel_random_test : public tool_workspace {};

// The kernel's random source failing: one line, and nothing drawn from a
// buffer it did not fill, so nothing made.
TEST_F(kernel_random_test, a_failure_is_refused_and_nothing_is_made) {
    const fs::path roster = write("roster.csv", "student_id\n20270001\n");
    std::vector<std::string> command = traced_by_strace(
        {"-o", "/dev/null", "-e", "trace=getrandom", "-e", "inject=getrandom:error=EIO"});
    const std::vector<std::string> tool =
        tool_command({"new", roster.string(), path("batch").string()});
    command.insert(command.end(), tool.begin(), tool.end());
    const run_result run = run_with_input(command, "");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "login_gate_batch: the kernel's random source failed (Input/output "
                          "error); nothing was drawn\n");
    EXPECT_FALSE(fs::exists(path("batch")));
}

} // namespace
