// The class page grades each student from a summary kept as hand-ins arrive:
// the last hand-in of each kind. It must decide as grading every hand-in
// does, for every sequence of up to three hand-ins of every kind.
#include "serve/course/store/class_summary.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A test knows the passwords of its batch.
std::string password_of(const numbered_set& set) {
    return set.params.key_table.substr(set.params.key_offset, set.params.password_length);
}

TEST(class_summary, decides_as_grading_every_hand_in_does) {
    const batch folder =
        read_whole_batch(fs::path(LOGIN_GATE_SOURCE_DIR) / "tests/tools/grade_batch");
    const std::string& ann = folder.sets[0].params.student_id;
    const std::string answers[] = {password_of(folder.sets[0]), "wrong",
                                   password_of(folder.sets[1])};
    const unix_seconds times[] = {900, 1500, 2500}; // on time, late, after closing
    grading_rule rule;
    rule.per_student = true;
    rule.timed = true;
    rule.times = {1000, 2000, "0.5"};

    std::vector<std::vector<int>> sequences{{}};
    for (std::size_t length = 0; length < 3; ++length) {
        const std::size_t shorter = sequences.size();
        for (std::size_t i = 0; i < shorter; ++i) {
            if (sequences[i].size() == length) {
                for (int kind = 0; kind < 9; ++kind) {
                    std::vector<int> longer = sequences[i];
                    longer.push_back(kind);
                    sequences.push_back(longer);
                }
            }
        }
    }
    for (const std::vector<int>& kinds : sequences) {
        std::vector<submission> sent;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            sent.push_back(
                {ann, answers[kinds[i] % 3], times[kinds[i] / 3] + static_cast<unix_seconds>(i)});
        }
        const graded every = grade_submissions(folder, sent, rule).front();
        const class_summary summary(folder, sent, rule);
        const graded decided = grade_submissions(folder, summary.deciding(), rule).front();
        const auto seen = summary.students();
        const std::size_t counted = seen.count(ann) ? seen.at(ann).hand_ins : 0;
        SCOPED_TRACE(::testing::PrintToString(kinds));
        EXPECT_STREQ(decided.result, every.result);
        EXPECT_EQ(decided.owner, every.owner);
        EXPECT_EQ(decided.answer, every.answer);
        EXPECT_EQ(decided.at, every.at);
        EXPECT_EQ(decided.late, every.late);
        EXPECT_EQ(counted, every.answers);
    }
}

TEST(class_summary, takes_up_an_extension_and_counts_each_hand_in_once) {
    const batch folder =
        read_whole_batch(fs::path(LOGIN_GATE_SOURCE_DIR) / "tests/tools/grade_batch");
    const std::string& ann = folder.sets[0].params.student_id;
    grading_rule rule;
    rule.per_student = true;
    rule.timed = true;
    rule.times = {1000, 2000, "0.5"};
    // Correct after the closing time, wrong late: under the course's times,
    // the wrong one decides; with Ann's own, the correct one, on time.
    const std::vector<submission> sent{{ann, "wrong", 1500, 1},
                                       {ann, password_of(folder.sets[0]), 2500, 2}};
    class_summary summary(folder, {sent.front()}, rule);
    summary.add(folder, sent.back());
    EXPECT_STREQ(grade_submissions(folder, summary.deciding(), rule).front().result, result::wrong);

    rule.extend({{ann, {3000, std::nullopt}}});
    summary.regrade(folder, rule, ann, sent);
    summary.add(folder, sent.back()); // counted by regrade already
    const graded decided = grade_submissions(folder, summary.deciding(), rule).front();
    EXPECT_STREQ(decided.result, result::correct);
    EXPECT_FALSE(decided.late);
    EXPECT_EQ(summary.students().at(ann).hand_ins, 2U);
    EXPECT_EQ(grade_submissions(folder, sent, rule).front().result, decided.result);
}

} // namespace
