#include "batch/students_table.h"

#include "base/refusal.h"
#include "batch/access_codes.h"
#include "batch_format.h"
#include "files/csv.h"
#include "files/private_files.h"
#include "files/read_file.h"
#include "files/whole_folder.h"

#include <iostream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Where sign_in_url goes: after the first column whose header speaks of
// e-mail, where a mail merge looks for the address; otherwise last.
std::size_t sign_in_url_column(const std::vector<std::string>& header) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        // The first match wins, and its index plus 1 is the insert position: with the address in
        // column 2, the new column becomes 3.
        if (folded_header(header[i]).find("mail") != std::string::npos) {
            return i + 1;
        }
    }
    return header.size();
}

} // namespace

std::string kept_public_url(const fs::path& dir) {
    const fs::path file = dir / public_url_file;
    if (!fs::exists(file)) {
        return {};
    }
    const std::string text = read_whole_file(file.string());
    // Without a line end, find gives npos and substr takes the whole text.
    return trimmed(text.substr(0, text.find('\n'))); // the first line
}

std::vector<std::vector<std::string>> students_table(const batch& folder, std::ostream& notes) {
    const std::filesystem::path roster_file = folder.dir / batch_format::roster_copy;
    // Fewer students than sets can be a valid roster copy, but here each set needs its roster row.
    // A batch without a copy skips this test.
    if (folder.roster_copy && folder.roster_copy->students.size() != folder.sets.size()) {
        throw refusal(roster_file.string() + ": names " +
                      std::to_string(folder.roster_copy->students.size()) +
                      " students, but the batch has " + std::to_string(folder.sets.size()) +
                      " sets; add the rest with login_gate_batch add");
    }
    const std::map<std::string, std::string> codes = access_codes_of(folder, notes);
    std::vector<std::vector<std::string>> rows{student_header(folder)};
    // These headings must stay in the order in which the loop below appends the cells.
    rows.front().insert(rows.front().end(), {"bundle", "access_code"});
    for (std::size_t i = 0; i < folder.sets.size(); ++i) {
        const numbered_set& set = folder.sets[i];
        rows.push_back(student_cells(folder, i, set.params.student_id));
        rows.back().push_back(bundle_file_name(set.number, set.params.student_id));
        rows.back().push_back(codes.at(set.params.student_id));
    }
    const std::string url = kept_public_url(folder.dir);
    if (!url.empty()) {
        // Found once, before any insertion, and used for every row, so the heading and the
        // addresses land in the same column.
        const auto at = static_cast<std::ptrdiff_t>(sign_in_url_column(rows.front()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].insert(rows[i].begin() + at, i == 0 ? "sign_in_url" : url);
        }
    }
    return rows;
}

fs::path rewrite_students_table(const batch& folder) {
    const fs::path students = folder.dir / bundles_folder / students_table_file;
    if (!fs::is_regular_file(students)) {
        return {};
    }
    // The table is complete before writing starts, so a refusal while building it leaves the
    // existing file as it was.
    write_whole_file(students, table_text(students_table(folder, std::cerr), folder.style),
                     std::cerr);
    return students;
}

renewed_code renew_listed_code(const batch& folder, const std::string& student_id) {
    // One writer of the codes at a time, in any process: a renewal or an add
    // beside this one would write back the codes as it read them, and one of
    // the two new codes would be lost, or shown and never sign in.
    const std::optional<folder_lock> lock = folder_lock::try_lock(folder.dir);
    if (!lock) {
        throw refusal(folder.dir.string() +
                      ": another renewal of a code, or an add, is under way on this batch; "
                      "nothing was renewed (renew again once it has ended)");
    }
    const file_before before(folder.dir / access_codes_file);
    renew_access_code(folder, student_id);
    fs::path listed_in;
    try {
        listed_in = rewrite_students_table(folder);
    } catch (...) {
        before.put_back(); // the old code goes on signing in, as students.csv says
        throw;
    }
    return {kept_access_codes(folder.dir).at(student_id),
            listed_in.empty() ? folder.dir / access_codes_file : listed_in};
}
