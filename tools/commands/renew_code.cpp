#include "commands/serve_jobs.h"

#include "batch/students_table.h"

int renew_code(const batch& folder, const std::string& student_id, std::ostream& out) {
    const renewed_code renewed = renew_listed_code(folder, student_id);
    // Shown here for the instructor to pass on, as students.csv shows it.
    out << student_id << " has a new access code: " << renewed.code << " (also in "
        << renewed.listed_in.string()
        << "); the old one no longer signs in, and the sessions it signed in are ended\n";
    return 0;
}
