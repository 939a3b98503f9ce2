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

// Hand-ins added as they arrive, in any order (two sent together are kept
// together and added by two threads): after each, the summary gives the
// rows grading every hand-in kept so far gives, and each hand-in's own
// judgment, without judging any again.
TEST(class_summary, gives_the_rows_of_grading_every_hand_in_whatever_order_they_are_added_in) {
    const batch folder =
        read_whole_batch(fs::path(LOGIN_GATE_SOURCE_DIR) / "tests/tools/grade_batch");
    const std::string& ann = folder.sets[0].params.student_id;
    const std::string& bob = folder.sets[1].params.student_id;
    grading_rule rule;
    rule.timed = true;
    rule.times = {1000, 2000, "0.5"};
    rule.extend({{bob, {1500, std::nullopt}}});
    // By number, as the database keeps them: Ann's correct one on time
    // decides over her later wrong ones; Bob sends Ann's password, then
    // his own late, then after his closing time Ann's again and his own.
    const std::vector<submission> kept{{ann, "wrong", 900, 1},
                                       {bob, password_of(folder.sets[0]), 950, 2},
                                       {ann, password_of(folder.sets[0]), 960, 3},
                                       {ann, "wrong again", 1200, 4},
                                       {bob, password_of(folder.sets[1]), 1800, 5},
                                       {ann, "wrong", 1300, 6},
                                       {bob, password_of(folder.sets[2]), 2100, 7},
                                       {bob, password_of(folder.sets[1]), 2200, 8}};
    const std::size_t arrival[] = {1, 0, 3, 2, 5, 4, 7, 6};
    grading_rule per_student = rule;
    per_student.per_student = true;
    const auto expect_same = [&](const std::vector<graded>& given,
                                 const std::vector<graded>& every) {
        ASSERT_EQ(given.size(), every.size());
        for (std::size_t i = 0; i < every.size(); ++i) {
            SCOPED_TRACE(every[i].student_id);
            EXPECT_EQ(given[i].student_id, every[i].student_id);
            EXPECT_EQ(given[i].set, every[i].set);
            EXPECT_STREQ(given[i].result, every[i].result);
            EXPECT_EQ(given[i].owner, every[i].owner);
            EXPECT_EQ(given[i].answer, every[i].answer);
            EXPECT_EQ(given[i].answers, every[i].answers);
            EXPECT_EQ(given[i].at, every[i].at);
            EXPECT_EQ(given[i].late, every[i].late);
            EXPECT_EQ(given[i].shared_password_of, every[i].shared_password_of);
        }
    };
    class_summary summary(folder, {}, rule);
    std::vector<submission> so_far;
    for (const std::size_t next : arrival) {
        summary.add(folder, kept[next]);
        so_far.insert(std::upper_bound(so_far.begin(), so_far.end(), kept[next],
                                       [](const submission& one, const submission& other) {
                                           return one.kept_as < other.kept_as;
                                       }),
                      kept[next]);
        SCOPED_TRACE("after hand-in " + std::to_string(kept[next].kept_as));
        expect_same(summary.decided(folder), grade_submissions(folder, so_far, per_student));
        grading_rule each = rule;
        const std::vector<graded> every = grade_submissions(folder, so_far, each);
        expect_same(summary.judged(folder, so_far, each),
                    std::vector<graded>(
                        every.begin(), every.begin() + static_cast<std::ptrdiff_t>(so_far.size())));
    }
    summary.add(folder, kept[2]); // once only
    const graded ann_row = summary.decided(folder, ann).front();
    EXPECT_STREQ(ann_row.result, result::correct);
    EXPECT_EQ(ann_row.answers, 4U);
    EXPECT_EQ(summary.decided(folder, ann).size(), 1U);
    const class_summary::of_student bob_seen = summary.students().at(bob);
    EXPECT_EQ(bob_seen.shared_password_of, (std::vector<std::string>{ann, "20270003"}))
        << "in the order first sent, also after the closing time";
    EXPECT_EQ(bob_seen.last_hand_in, 2200);
    EXPECT_EQ(bob_seen.first_hand_in, 950);
    EXPECT_EQ(bob_seen.first_correct, 1800);
    EXPECT_EQ(bob_seen.hand_ins, 2U);
    EXPECT_EQ(bob_seen.late_hand_ins, 1U);
}
