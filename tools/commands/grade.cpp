// `login_gate_batch grade`: answers submitted by students, judged as their
// own programs would judge them.
#include "batch/batch_folder.h"
#include "command.h"
#include "commands/judge.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "files/whole_folder.h"
#include "refusal.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

namespace {

struct tally {
    std::size_t correct = 0;
    std::size_t wrong = 0;
    std::size_t not_in_batch = 0;
    std::size_t no_answer = 0;
};

std::size_t column_named(const csv_record& header, const std::string& name,
                         const std::string& file) {
    const auto found =
        std::find_if(header.fields.begin(), header.fields.end(),
                     [&](const std::string& field) { return trimmed(field) == name; });
    if (found == header.fields.end()) {
        throw refusal(file + ": line " + std::to_string(header.line) + ": " + name +
                      ": no column has this header");
    }
    return static_cast<std::size_t>(found - header.fields.begin());
}

int grade(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed =
        parse_arguments(arguments, {"--id-column", "--answer-column", "--output"},
                        {"--show-answers"}, {{"-o", "--output"}});
    if (parsed.operands.size() != 2) {
        throw usage_error("grade takes a DIR and a SUBMISSIONS file");
    }
    const std::string& submissions_file = parsed.operands[1];
    const bool show_answers = parsed.given("--show-answers");
    const std::vector<numbered_set> batch = read_batch(parsed.operands[0]);

    const std::vector<csv_record> records = read_csv_file(submissions_file);
    if (records.empty()) {
        throw refusal(submissions_file + ": is empty; it must start with a header row");
    }
    const std::size_t id_column =
        column_named(records.front(), parsed.option("--id-column", "student_id"), submissions_file);
    const std::size_t answer_column =
        column_named(records.front(), parsed.option("--answer-column", "answer"), submissions_file);

    std::map<std::string, const numbered_set*> set_of_id;
    for (const numbered_set& set : batch) {
        set_of_id.emplace(set.params.student_id, &set);
    }
    std::map<std::string, bool> answered;
    tally count;
    std::vector<std::string> header{"student_id", "set", "result"};
    if (show_answers) {
        header.push_back("answer");
    }
    std::string grades = csv_line(header);
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        const std::string id = trimmed(record->fields[id_column]);
        const std::string& answer = record->fields[answer_column];
        const auto set = set_of_id.find(id);
        std::vector<std::string> row{id, "", "not in batch"};
        if (set == set_of_id.end()) {
            ++count.not_in_batch;
        } else {
            const bool correct = accepted_at_the_prompt(answer, set->second->params);
            row = {id, set->second->number, correct ? "correct" : "wrong"};
            ++(correct ? count.correct : count.wrong);
            answered[id] = true;
        }
        if (show_answers) {
            row.push_back(answer);
        }
        grades += csv_line(row);
    }
    for (const numbered_set& set : batch) {
        if (answered.count(set.params.student_id) == 0) {
            std::vector<std::string> row{set.params.student_id, set.number, "no answer"};
            if (show_answers) {
                row.emplace_back();
            }
            grades += csv_line(row);
            ++count.no_answer;
        }
    }
    if (parsed.given("--output")) {
        write_whole_file(parsed.option("--output", ""), grades);
    } else {
        out << grades << std::flush;
    }
    std::cerr << count.correct << " correct, " << count.wrong << " wrong, " << count.not_in_batch
              << " not in batch, " << count.no_answer << " no answer\n";
    return 0;
}

} // namespace

extern const command grade_command{
    "grade", "judge the passwords students answer, as their own programs would",
    "usage: login_gate_batch grade [--id-column NAME] [--answer-column NAME]\n"
    "                              [--show-answers] [-o FILE] DIR SUBMISSIONS\n"
    "\n"
    "Judges each answer in SUBMISSIONS against the batch in DIR exactly as the\n"
    "student's own program judges a word typed at its prompt: blanks before\n"
    "the password are skipped, and only its first word counts. Writes a CSV:\n"
    "student_id, set, result (correct, wrong, or not in batch for an ID with\n"
    "no set in DIR), one row per submission, then one row with result\n"
    "\"no answer\" for each student of the batch who sent none. A count of\n"
    "each result goes to standard error. No password is ever shown.\n"
    "\n"
    "SUBMISSIONS is a CSV file with a header row, as a learning-management\n"
    "system exports it. A cell that starts with =, +, -, @, a tab or a\n"
    "carriage return is written with a ' before it, so that a spreadsheet\n"
    "shows it and never runs it as a formula.\n"
    "\n"
    "  --id-column NAME      the header of the student ID column (student_id)\n"
    "  --answer-column NAME  the header of the answer column (answer)\n"
    "  --show-answers        add each answer, as submitted (and escaped as\n"
    "                        above), in a column answer\n"
    "  -o, --output FILE     write the CSV to FILE, whole or not at all and\n"
    "                        readable by you alone, instead of standard output\n"
    "  -h, --help            show this help\n",
    grade};
