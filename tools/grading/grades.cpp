#include "grading/grades.h"

#include "commands/judge.h"

#include <algorithm>
#include <map>

namespace {

// A submission judged: correct for its sender, another student's password
// (the first set, in number order, whose program would accept it), or wrong.
// A sender not in the batch keeps that result, with the owner_set of the
// password they sent, if it is one.
graded judged(const std::string& student_id, const numbered_set* set, const std::string& answer,
              const std::vector<numbered_set>& sets) {
    graded row{student_id, set, result::not_in_batch, nullptr, answer, 1};
    const typed_answer typed(answer);
    if (set == nullptr) {
        const auto owner = std::find_if(sets.begin(), sets.end(), [&](const numbered_set& other) {
            return typed.accepted_by(other.params);
        });
        row.owner = owner == sets.end() ? nullptr : &*owner;
        return row;
    }
    if (typed.accepted_by(set->params)) {
        row.result = result::correct;
        return row;
    }
    for (const numbered_set& other : sets) {
        if (&other != set && typed.accepted_by(other.params)) {
            row.result = result::shared;
            row.owner = &other;
            return row;
        }
    }
    row.result = result::wrong;
    return row;
}

std::vector<graded> each_student(const std::vector<graded>& submissions,
                                 const std::vector<numbered_set>& sets) {
    std::vector<graded> rows;
    for (const numbered_set& set : sets) {
        graded row{set.params.student_id, &set, result::no_answer, nullptr, "", 0};
        for (const graded& submission : submissions) {
            if (submission.set != &set) {
                continue;
            }
            if (row.result != result::correct) {
                row = graded{submission.student_id, &set,       submission.result, submission.owner,
                             submission.answer,     row.answers};
            }
            ++row.answers;
        }
        rows.push_back(row);
    }
    std::copy_if(submissions.begin(), submissions.end(), std::back_inserter(rows),
                 [](const graded& submission) { return submission.set == nullptr; });
    return rows;
}

} // namespace

std::vector<graded> grade_submissions(const batch& folder,
                                      const std::vector<submission>& submissions,
                                      bool per_student) {
    std::map<std::string, const numbered_set*> set_of_id;
    for (const numbered_set& set : folder.sets) {
        set_of_id.emplace(set.params.student_id, &set);
    }
    std::vector<graded> judged_rows;
    for (const submission& sent : submissions) {
        const auto set = set_of_id.find(sent.student_id);
        judged_rows.push_back(judged(sent.student_id,
                                     set == set_of_id.end() ? nullptr : set->second, sent.answer,
                                     folder.sets));
    }
    if (per_student) {
        return each_student(judged_rows, folder.sets);
    }
    std::vector<graded> rows = judged_rows;
    for (const numbered_set& set : folder.sets) {
        if (std::none_of(judged_rows.begin(), judged_rows.end(),
                         [&](const graded& row) { return row.set == &set; })) {
            rows.push_back({set.params.student_id, &set, result::no_answer, nullptr, "", 0});
        }
    }
    return rows;
}

std::vector<std::vector<std::string>> grades_table(const std::vector<graded>& rows,
                                                   const batch& folder, bool per_student,
                                                   bool show_answers) {
    std::vector<std::vector<std::string>> table{student_header(folder)};
    table.front().insert(table.front().end(), {"set", "result", "owner_set"});
    if (per_student) {
        table.front().insert(table.front().end(), {"answers", "points"});
    }
    if (show_answers) {
        table.front().emplace_back("answer");
    }
    for (const graded& row : rows) {
        const std::size_t index =
            row.set ? static_cast<std::size_t>(row.set - folder.sets.data()) : folder.sets.size();
        std::vector<std::string> cells = student_cells(folder, index, row.student_id);
        cells.insert(cells.end(), {row.set ? row.set->number : "", row.result,
                                   row.owner ? row.owner->number : ""});
        if (per_student) {
            cells.push_back(std::to_string(row.answers));
            cells.push_back(row.result == result::correct ? "1" : "0");
        }
        if (show_answers) {
            cells.push_back(row.answer);
        }
        table.push_back(std::move(cells));
    }
    return table;
}

std::string result_counts(const std::vector<graded>& rows) {
    std::map<std::string, std::size_t> count;
    for (const graded& row : rows) {
        ++count[row.result];
    }
    std::string line;
    for (const char* each : result::all) {
        line += (line.empty() ? "" : ", ") + std::to_string(count[each]) + ' ' + each;
    }
    return line;
}
