#pragma once

#include "batch/batch.h"
#include "batch_format.h"

#include <ostream>
#include <string>
#include <vector>

// The batch's students.csv, as rows: a header, then for each student their
// ID under the batch's ID column, the other columns of its roster (a name,
// an e-mail address), the file name of their bundle and their access code
// (drawn for those who have none, told on `notes`); when the course server
// was given its public address, sign_in_url beside the e-mail column (or
// last), for a mail merge. Throws refusal when the roster copy and the sets
// disagree in number.
std::vector<std::vector<std::string>> students_table(const batch& folder, std::ostream& notes);

// The file name of students.csv, beside the bundles.
inline constexpr const char* students_table_file = "students.csv";

// Writes the bundles' students.csv anew, whole, when bundling has made one;
// returns it, or empty when there is none.
std::filesystem::path rewrite_students_table(const batch& folder);

// Gives `student_id` a new access code and lists it in students.csv, both or
// neither; the new code, and where it is listed for the instructor. Refused
// (nothing changed) while another renewal or an add holds the batch.
struct renewed_code {
    std::string code;
    std::filesystem::path listed_in;
};
renewed_code renew_listed_code(const batch& folder, const std::string& student_id);

// The address students sign in at, kept with the batch by serve --public-url.
inline constexpr const char* public_url_file = batch_format::public_url_file;
// It, or empty when none was given.
std::string kept_public_url(const std::filesystem::path& dir);
