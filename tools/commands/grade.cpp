// `login_gate_batch grade`: answers submitted by students, judged as their
// own programs would judge them, one row per submission or per student.
#include "base/refusal.h"
#include "batch/batch.h"
#include "batch_format.h"
#include "commands/command.h"
#include "commands/deadline_options.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "grading/grades.h"
#include "grading/lms_grades.h"
#include "serve/course/store/record.h"

#include <algorithm>
#include <iostream>

namespace {

// Where an ID not in the batch is one of the batch's once the leading zeros
// a spreadsheet drops are put back, the instructor is told on standard error.
void hint_lost_zeros(const std::string& id, std::size_t line, const std::string& file,
                     const batch& folder) {
    const std::size_t digits = batch_format::student_id_digits;
    // An ID of full length, or one with anything but digits in it, is not taken for one that lost
    // its zeros.
    if (id.size() >= digits || id.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    // The subtraction cannot wrap below zero, since longer IDs have returned above. Were
    // student_id_digits 8, the ID 12345 would get three zeros and be looked up as 00012345.
    const std::string padded = std::string(digits - id.size(), '0') + id;
    if (std::any_of(folder.sets.begin(), folder.sets.end(),
                    [&](const numbered_set& set) { return set.params.student_id == padded; })) {
        // Only a hint: the ID is still graded as it stands in the file, so its row says it is not
        // in the batch until the file itself is mended.
        std::cerr << file << ": line " << line << ": " << id << " is not in the batch, but "
                  << padded << " is: a spreadsheet may have dropped its leading zeros\n";
    }
}

// The answers in a submissions file, as a learning-management system
// exports them; rows without an ID are skipped and counted.
std::vector<submission> read_submissions(const std::string& file, const parsed_arguments& parsed,
                                         const batch& folder) {
    const std::vector<csv_record> records = read_csv_file(file);
    // Must come before records.front() below, which needs at least one record. A file with a
    // header row alone passes, and gives no submissions.
    if (records.empty()) {
        throw refusal(file + ": is empty; it must start with a header row");
    }
    const std::string id_header = parsed.option("--id-column", folder.id_column);
    std::size_t id_column = 0;
    std::size_t answer_column = 0;
    try {
        // Both columns are looked up once, in the header row, and the two indexes then serve every
        // later row. A csv_error from the lookup becomes a refusal that names the file and the
        // line.
        id_column = column_named(records.front(), id_header, "--id-column");
        answer_column = column_named(records.front(), parsed.option("--answer-column", "answer"),
                                     "--answer-column");
    } catch (const csv_error& error) {
        throw refusal(file + ": line " + std::to_string(error.line) + ": " + error.what());
    }
    std::vector<submission> submissions;
    std::size_t without_id = 0;
    // Starts past the header row. The two indexes rest on each record having a field in both
    // columns.
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        // The ID is trimmed, so a cell of blanks counts as no ID. The answer is passed on
        // untrimmed, because the blanks in it are for the judging to treat as the student's
        // program does.
        const std::string id = trimmed(record->fields[id_column]);
        if (id.empty()) {
            ++without_id;
            continue;
        }
        hint_lost_zeros(id, record->line, file, folder);
        // A CSV row carries no time of its own, hence the nullopt; this is why grade refuses the
        // deadline options for such a file.
        submissions.push_back({id, record->fields[answer_column], std::nullopt});
    }
    // Told once, after the loop, as a count rather than a line for each row.
    tell_rows_without_id(without_id, file, id_header, std::cerr);
    return submissions;
}

// Times are read and shown in the course's zone, as serve recorded it,
// whatever the zone of the shell grade runs in.
void apply_course_zone(const std::string& zone, const std::string& file) {
    if (zone.empty()) {
        return; // kept before zones were: the shell's
    }
    // Refused rather than graded in another zone, where a --due of 2027-01-15 23:59 would be
    // another moment. Unlike in course_zone, TZ has no say here.
    if (!known_time_zone(zone)) {
        throw refusal(file + ": the course's time zone, " + zone +
                      ", recorded by serve, is not known on this machine; install its rules "
                      "(Debian's tzdata) and grade again");
    }
    use_time_zone(zone);
}

// Checks the options, reads the batch, then the hand-ins from the course database or from a CSV,
// grades them into rows and lays these out as one table. Only the table goes to out; counts and
// hints go to standard error, so that standard output can be piped on as a CSV.
int grade(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed =
        parse_arguments(arguments,
                        {"--id-column", "--answer-column", "--output", "--due", "--closes",
                         "--late-points", "--lms-column", "--points-possible"},
                        {"--show-answers", "--per-student"}, {{"-o", "--output"}});
    if (parsed.operands.size() != 2) {
        throw usage_error("grade takes a DIR and a SUBMISSIONS file");
    }
    const std::string& submissions_file = parsed.operands[1];
    const bool show_answers = parsed.given("--show-answers");
    grading_rule rule;
    rule.per_student = parsed.given("--per-student");
    // The submissions file itself decides whether hand-ins carry times, not an option. This
    // chooses the reader below and whether the deadline options may be given.
    rule.timed = is_course_database(submissions_file);
    const bool lms = parsed.given("--lms-column");
    // The LMS column holds one number of points for each student, so it needs the rows per
    // student, and it has no place for answers.
    if (lms && (!rule.per_student || show_answers)) {
        throw usage_error("--lms-column goes with --per-student, without --show-answers");
    }
    std::string points_possible = parsed.option("--points-possible", "");
    // given() tells an option left out from one given with an empty value, which the text alone
    // could not.
    if (parsed.given("--points-possible") && (!lms || !valid_points_possible(points_possible))) {
        throw usage_error("--points-possible goes with --lms-column and takes the assignment's "
                          "points, such as 10 or 2.5, not \"" +
                          points_possible + "\"");
    }
    if (!rule.timed &&
        (parsed.given("--due") || parsed.given("--closes") || parsed.given("--late-points"))) {
        throw usage_error("--due, --closes and --late-points grade the course server's "
                          "database, whose hand-ins carry their times");
    }
    // The result is dropped, as this call is made only for what it throws. It must not be used as
    // the rule's times: the recorded times are not merged in, and the course's zone is not applied
    // yet.
    deadlines_given(parsed, {}); // a mistyped time is told before any file is read
    const batch folder = read_whole_batch(parsed.operands[0]);
    std::vector<submission> submissions;
    if (rule.timed) {
        course_record record = read_course_record(submissions_file);
        // Must come before the deadlines are read again: a --due of 2027-01-15 23:59 has no
        // offset, and means that time in the course's zone only once the zone is in use.
        apply_course_zone(record.settings.zone, submissions_file);
        // Only the hand-ins are moved out of the record; its settings are still read below.
        submissions = std::move(record.hand_ins);
        // This time the options lie over what serve recorded, so a --closes given alone is also
        // checked against the recorded due time.
        rule.times = deadlines_given(parsed, record.settings.times);
        // From here rule.times_of answers for one student, with their extension, where rule.times
        // holds the course's times.
        rule.extend(record.settings.extensions);
        // The option wins over the value kept in the database. For a CSV without the option the
        // text stays empty, and lms_table has to find the points elsewhere.
        if (!parsed.given("--points-possible")) {
            points_possible = record.settings.points_possible; // serve --points-possible
        }
    } else {
        submissions = read_submissions(submissions_file, parsed, folder);
    }
    const std::vector<graded> rows = grade_submissions(folder, submissions, rule);
    // The present time matters only to the LMS table: a student with no hand-in gets an empty cell
    // while their hand-ins are open, and 0 once they have closed.
    const std::vector<std::vector<std::string>> table =
        lms ? lms_table(rows, folder, rule, parsed.option("--lms-column", ""), points_possible,
                        seconds_now())
            : grades_table(rows, folder, rule, show_answers);

    const std::string output = parsed.option("--output", "-");
    // The table is complete before the output is touched, so a refusal while reading or grading
    // leaves an earlier output file as it was. folder.style gives it the form of the class list.
    write_output(output, table_text(table, folder.style), out);
    const auto after_closing =
        std::count_if(submissions.begin(), submissions.end(), [&](const submission& sent) {
            // Each hand-in is held against its sender's own closing time, so one inside an
            // extension is not counted here. Hand-ins from a CSV have no time, which keeps the
            // count at 0.
            return sent.at && rule.times_of(sent.student_id).closed(*sent.at);
        });
    // The hand-ins after closing are told only with --per-student, where they are left out of the
    // result; without it each submission keeps its own row.
    std::cerr << result_counts(rows)
              << (rule.per_student && after_closing > 0
                      ? "; " + std::to_string(after_closing) +
                            (after_closing == 1
                                 ? " hand-in after the closing time is not counted"
                                 : " hand-ins after the closing time are not counted")
                      : "")
              << (output == "-" ? "" : "; the grades are in " + output) << '\n';
    // Wrong or missing answers do not change the status: 0 means that the grades were written.
    return 0;
}

} // namespace

// A const object at namespace scope is local to its file unless declared extern, and
// command_table.h, which refers to it, is not included here. The help text is kept by hand: a
// change to the options, or to defaults such as the answer column, has to be made in both places.
extern const command grade_command{
    "grade", "judge the passwords students answer, as their own programs would",
    "usage: login_gate_batch grade [--id-column NAME] [--answer-column NAME]\n"
    "                              [--per-student [--lms-column NAME\n"
    "                              [--points-possible N]]]\n"
    "                              [--due TIME] [--closes TIME] [--late-points P]\n"
    "                              [--show-answers] [-o FILE] DIR SUBMISSIONS\n"
    "\n"
    "Judges each answer in SUBMISSIONS against the batch in DIR exactly as the\n"
    "student's own program judges a word typed at its prompt: blanks before\n"
    "the password are skipped, and only its first word counts. Writes a CSV:\n"
    "the student's ID, under the header of the batch's ID column, the other\n"
    "columns of the batch's roster (the name, the e-mail address), then set,\n"
    "result, owner_set and shared_password_of (the IDs of the students whose\n"
    "passwords the student ever handed in, whatever came after: a sign of a\n"
    "shared answer that a later hand-in does not hide); one row per\n"
    "submission, then one row with result\n"
    "\"no answer\" for each student of the batch who sent none. It is written\n"
    "as the class list was (its encoding, byte-order mark, separator and line\n"
    "ends), so that it goes back into the learning-management system as it\n"
    "is.\n"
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
    "starts with =, +, -, @, a tab or a carriage return, also after spaces\n"
    "or after a comma, a semicolon, a tab or a line break in it, has a ' put\n"
    "before that character, so that a spreadsheet shows it and never runs it\n"
    "as a formula, whatever separator it splits at.\n"
    "SUBMISSIONS may also be the course server's database, DIR/course.sqlite\n"
    "(see login_gate_batch serve): its hand-ins so far, in the order they came,\n"
    "graded by the due and closing times the server was given, and each\n"
    "student's extension, unless --due, --closes or --late-points say\n"
    "otherwise. Each row then has columns handed_in (the time, in the course's\n"
    "time zone as serve recorded it, as 2027-01-15T23:59:00+01:00) and late\n"
    "(yes or no).\n"
    "\n"
    "  --id-column NAME      the header of the student ID column (the one the\n"
    "                        batch was made with, or student_id)\n"
    "  --answer-column NAME  the header of the answer column (answer)\n"
    "  --per-student         one row per student of the batch instead, whose\n"
    "                        result is their best answer's: a correct one if\n"
    "                        any, else their last. With times, a correct one\n"
    "                        on time, else a correct late one (points: the\n"
    "                        late points), else their last on time, else\n"
    "                        their last late one; hand-ins after the closing\n"
    "                        time are not counted. A column answers counts\n"
    "                        them, and a column points is 1 for correct, 0\n"
    "                        otherwise, for a gradebook. Submissions from IDs\n"
    "                        not in DIR keep their rows\n"
    "  --lms-column NAME     with --per-student: the points in the class\n"
    "                        list's column NAME (the assignment's), with only\n"
    "                        the columns that name the student (Canvas's\n"
    "                        Student, ID, SIS User ID, SIS Login ID, Section;\n"
    "                        otherwise the student ID column): a file the\n"
    "                        LMS imports as it is. The points are scaled to\n"
    "                        the assignment's points possible: those of\n"
    "                        --points-possible, else those serve keeps in\n"
    "                        the database graded (serve --points-possible),\n"
    "                        else the list's Points Possible row (Canvas's),\n"
    "                        else 1; a\n"
    "                        student with no hand-in gets an empty cell while\n"
    "                        their hand-ins are open, and 0 once they close\n"
    "  --points-possible N   with --lms-column: the assignment's points\n"
    "                        possible, where the list has no such row\n"
    "  --show-answers        add each answer, as submitted (and escaped as\n"
    "                        above), in a column answer; with --per-student,\n"
    "                        the answer that decided the result. A correct\n"
    "                        answer is a password: keep such a file private\n"
    "  -o, --output FILE     write the CSV to FILE, whole or not at all and\n"
    "                        readable by you alone (- for standard output,\n"
    "                        where it goes without -o)\n"
    "  --due TIME            hand-ins after TIME are late: as\n"
    "                        2027-01-15T23:59+01:00, 2027-01-15T22:59Z, or\n"
    "                        2027-01-15 23:59 in the course's time zone\n"
    "  --closes TIME         hand-ins after TIME are not counted\n"
    "  --late-points P       the points of a correct late hand-in, a decimal\n"
    "                        from 0 to 1 (0)\n"
    "  -h, --help            show this help\n",
    grade};
