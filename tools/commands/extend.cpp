/*
 * Gives one student of a batch their own due and closing times, or takes them back, in the course
 * database. The student must have a set, and the course's zone is applied before a time is read or
 * shown.
 */
#include "commands/serve_jobs.h"

#include "base/course_time.h"
#include "base/refusal.h"
#include "commands/deadline_options.h"
#include "serve/course/store/record.h"

#include <algorithm>

int extend_deadlines(const batch& folder, const parsed_arguments& parsed, std::ostream& out) {
    const std::string student_id = parsed.option("--extend", "");
    if (std::none_of(folder.sets.begin(), folder.sets.end(), [&](const numbered_set& set) {
            return set.params.student_id == student_id;
        })) {
        throw refusal(student_id + ": has no set in " + folder.dir.string() +
                      "; give the ID of one of its students");
    }
    const std::string database = (folder.dir / course_database_file).string();
    course_settings settings = kept_course_settings(database);
    course_zone(settings.zone, database);
    if (!parsed.given("--due")) {
        if (parsed.given("--closes")) {
            throw usage_error("--extend takes --due, and --closes only with it");
        }
        // With neither time given, --extend takes the extension back: nullopt is kept for the
        // student.
        keep_extension(database, student_id, std::nullopt);
        out << student_id << " has no extension: the course's times hold for them\n";
        return 0;
    }
    deadlines own;
    own = deadlines_given(parsed, own);
    // own.due holds a value here: --due was given, and a text that is no time has already thrown.
    const extension granted{*own.due, own.closes};
    const deadlines theirs = extended(settings.times, granted);
    // deadlines_given compared only the two times given here; this compares the due time with the
    // closing time that holds once the course's are merged in.
    if (theirs.closes && *theirs.closes < granted.due) {
        throw usage_error("--due (" + page_time(granted.due) +
                          ") comes after the closing time recorded by serve (" +
                          page_time(*theirs.closes) + "); give --closes too, at or after it");
    }
    keep_extension(database, student_id, granted);
    out << student_id << " is due " << page_time(granted.due)
        << (theirs.closes ? ", and their hand-ins close " + page_time(*theirs.closes) : "")
        << "; a running server applies it at once, and grade too\n";
    return 0;
}
