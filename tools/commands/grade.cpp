// `login_gate_batch grade`: answers submitted by students, judged as their
// own programs would judge them, one row per submission or per student.
#include "batch/batch.h"
#include "batch_format.h"
#include "command.h"
#include "commands/judge.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "refusal.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace {

// The results, in the order their counts are told.
constexpr const char* correct = "correct";
constexpr const char* wrong = "wrong";
constexpr const char* shared = "another student's password";
constexpr const char* not_in_batch = "not in batch";
constexpr const char* no_answer = "no answer";
constexpr const char* results[] = {correct, wrong, shared, not_in_batch, no_answer};

// One row of the grades.
struct graded {
    std::string student_id;
    const numbered_set* set = nullptr; // none for an ID not in the batch
    const char* result = no_answer;
    const numbered_set* owner = nullptr; // whose password a shared answer is
    std::string answer;
    std::size_t answers = 0; // with --per-student
};

// A submission judged: correct for its sender, another student's password
// (the first set, in number order, whose program would accept it), or wrong.
// A sender not in the batch keeps that result, with the owner_set of the
// password they sent, if it is one.
graded judged(const std::string& student_id, const numbered_set* set, const std::string& answer,
              const std::vector<numbered_set>& batch) {
    graded row{student_id, set, not_in_batch, nullptr, answer, 1};
    const typed_answer typed(answer);
    if (set == nullptr) {
        const auto owner = std::find_if(batch.begin(), batch.end(), [&](const numbered_set& other) {
            return typed.accepted_by(other.params);
        });
        row.owner = owner == batch.end() ? nullptr : &*owner;
        return row;
    }
    if (typed.accepted_by(set->params)) {
        row.result = correct;
        return row;
    }
    for (const numbered_set& other : batch) {
        if (&other != set && typed.accepted_by(other.params)) {
            row.result = shared;
            row.owner = &other;
            return row;
        }
    }
    row.result = wrong;
    return row;
}

// One row per student of the batch, in set order: correct if any answer
// was, otherwise as their last answer; then each submission from an ID not
// in the batch.
std::vector<graded> per_student(const std::vector<graded>& submissions,
                                const std::vector<numbered_set>& batch) {
    std::vector<graded> rows;
    for (const numbered_set& set : batch) {
        graded row{set.params.student_id, &set, no_answer, nullptr, "", 0};
        for (const graded& submission : submissions) {
            if (submission.set != &set) {
                continue;
            }
            if (row.result != correct) {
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

// Where an ID not in the batch is one of the batch's once the leading zeros
// a spreadsheet drops are put back, the instructor is told on standard error.
void hint_lost_zeros(const std::string& id, std::size_t line, const std::string& file,
                     const std::map<std::string, const numbered_set*>& set_of_id) {
    const std::size_t digits = batch_format::student_id_digits;
    if (id.size() >= digits || id.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    const std::string padded = std::string(digits - id.size(), '0') + id;
    if (set_of_id.count(padded) > 0) {
        std::cerr << file << ": line " << line << ": " << id << " is not in the batch, but "
                  << padded << " is: a spreadsheet may have dropped its leading zeros\n";
    }
}

// The header, then one row of cells per graded row: the student's ID and
// the other columns of the batch's roster, then the grade.
std::vector<std::vector<std::string>> table_of(const std::vector<graded>& rows, const batch& folder,
                                               bool each_student, bool show_answers) {
    const std::vector<std::size_t> kept =
        folder.roster_copy ? other_columns(*folder.roster_copy) : std::vector<std::size_t>{};
    std::vector<std::vector<std::string>> table{{folder.id_column}};
    for (std::size_t column : kept) {
        table.front().push_back(folder.roster_copy->header[column]);
    }
    table.front().insert(table.front().end(), {"set", "result", "owner_set"});
    if (each_student) {
        table.front().insert(table.front().end(), {"answers", "points"});
    }
    if (show_answers) {
        table.front().emplace_back("answer");
    }
    for (const graded& row : rows) {
        std::vector<std::string> cells{row.student_id};
        const std::size_t index =
            row.set ? static_cast<std::size_t>(row.set - folder.sets.data()) : folder.sets.size();
        for (std::size_t column : kept) {
            const std::vector<student>& listed = folder.roster_copy->students;
            cells.push_back(index < listed.size() ? listed[index].fields[column] : "");
        }
        cells.insert(cells.end(), {row.set ? row.set->number : "", row.result,
                                   row.owner ? row.owner->number : ""});
        if (each_student) {
            cells.push_back(std::to_string(row.answers));
            cells.push_back(row.result == correct ? "1" : "0");
        }
        if (show_answers) {
            cells.push_back(row.answer);
        }
        table.push_back(std::move(cells));
    }
    return table;
}

int grade(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed =
        parse_arguments(arguments, {"--id-column", "--answer-column", "--output"},
                        {"--show-answers", "--per-student"}, {{"-o", "--output"}});
    if (parsed.operands.size() != 2) {
        throw usage_error("grade takes a DIR and a SUBMISSIONS file");
    }
    const std::string& submissions_file = parsed.operands[1];
    const bool show_answers = parsed.given("--show-answers");
    const bool each_student = parsed.given("--per-student");
    const batch folder = read_whole_batch(parsed.operands[0]);
    const std::vector<numbered_set>& batch = folder.sets;

    const std::vector<csv_record> records = read_csv_file(submissions_file);
    if (records.empty()) {
        throw refusal(submissions_file + ": is empty; it must start with a header row");
    }
    const std::string id_header = parsed.option("--id-column", folder.id_column);
    std::size_t id_column = 0;
    std::size_t answer_column = 0;
    try {
        id_column = column_named(records.front(), id_header, "--id-column");
        answer_column = column_named(records.front(), parsed.option("--answer-column", "answer"),
                                     "--answer-column");
    } catch (const csv_error& error) {
        throw refusal(submissions_file + ": line " + std::to_string(error.line) + ": " +
                      error.what());
    }

    std::map<std::string, const numbered_set*> set_of_id;
    for (const numbered_set& set : batch) {
        set_of_id.emplace(set.params.student_id, &set);
    }
    std::vector<graded> submissions;
    std::size_t without_id = 0;
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        const std::string id = trimmed(record->fields[id_column]);
        if (id.empty()) {
            ++without_id;
            continue;
        }
        const auto set = set_of_id.find(id);
        if (set == set_of_id.end()) {
            hint_lost_zeros(id, record->line, submissions_file, set_of_id);
        }
        submissions.push_back(judged(id, set == set_of_id.end() ? nullptr : set->second,
                                     record->fields[answer_column], batch));
    }
    tell_rows_without_id(without_id, submissions_file, id_header, std::cerr);
    std::vector<graded> rows = submissions;
    if (each_student) {
        rows = per_student(submissions, batch);
    } else {
        for (const numbered_set& set : batch) {
            if (std::none_of(submissions.begin(), submissions.end(),
                             [&](const graded& submission) { return submission.set == &set; })) {
                rows.push_back({set.params.student_id, &set, no_answer, nullptr, "", 0});
            }
        }
    }

    const std::string output = parsed.option("--output", "-");
    write_output(output,
                 table_text(table_of(rows, folder, each_student, show_answers), folder.style), out);
    std::map<std::string, std::size_t> count;
    for (const graded& row : rows) {
        ++count[row.result];
    }
    for (const char* result : results) {
        std::cerr << (result == results[0] ? "" : ", ") << count[result] << ' ' << result;
    }
    std::cerr << (output == "-" ? "" : "; the grades are in " + output) << '\n';
    return 0;
}

} // namespace

extern const command grade_command{
    "grade", "judge the passwords students answer, as their own programs would",
    "usage: login_gate_batch grade [--id-column NAME] [--answer-column NAME]\n"
    "                              [--per-student] [--show-answers] [-o FILE]\n"
    "                              DIR SUBMISSIONS\n"
    "\n"
    "Judges each answer in SUBMISSIONS against the batch in DIR exactly as the\n"
    "student's own program judges a word typed at its prompt: blanks before\n"
    "the password are skipped, and only its first word counts. Writes a CSV:\n"
    "the student's ID, under the header of the batch's ID column, the other\n"
    "columns of the batch's roster (the name, the e-mail address), then set,\n"
    "result and owner_set; one row per submission, then one row with result\n"
    "\"no answer\" for each student of the batch who sent none. It is written\n"
    "as the class list was (its byte-order mark, separator and line ends), so\n"
    "that it goes back into the learning-management system as it is.\n"
    "The result is one of:\n"
    "  correct                     the sender's own password\n"
    "  wrong                       no password of the batch\n"
    "  another student's password  the password of set owner_set, not the\n"
    "                              sender's: a sign of a shared answer\n"
    "  not in batch                an ID with no set in DIR (owner_set: the\n"
    "                              set whose password it sent, if any)\n"
    "A count of each result goes to standard error, and a hint for each ID\n"
    "that is in the batch once its lost leading zeros are put back. No\n"
    "password is shown unless --show-answers asks for the answers.\n"
    "\n"
    "SUBMISSIONS is a CSV file with a header row, as a learning-management\n"
    "system exports it, one row per attempt, read as login_gate_batch new reads\n"
    "a class list; rows without an ID are skipped and counted. A cell that\n"
    "starts with =, +, -, @, a tab or a carriage return is written with a '\n"
    "before it, so that a spreadsheet shows it and never runs it as a formula.\n"
    "\n"
    "  --id-column NAME      the header of the student ID column (the one the\n"
    "                        batch was made with, or student_id)\n"
    "  --answer-column NAME  the header of the answer column (answer)\n"
    "  --per-student         one row per student of the batch instead: correct\n"
    "                        if any of their answers is, otherwise the result\n"
    "                        of their last; a column answers counts them, and\n"
    "                        a column points is 1 for correct, 0 otherwise,\n"
    "                        for a gradebook. Submissions from IDs not in DIR\n"
    "                        keep their rows.\n"
    "  --show-answers        add each answer, as submitted (and escaped as\n"
    "                        above), in a column answer; with --per-student,\n"
    "                        the answer that decided the result. A correct\n"
    "                        answer is a password: keep such a file private\n"
    "  -o, --output FILE     write the CSV to FILE, whole or not at all and\n"
    "                        readable by you alone (- for standard output,\n"
    "                        where it goes without -o)\n"
    "  -h, --help            show this help\n",
    grade};
