#include "batch/students_table.h"

#include "batch/access_codes.h"
#include "batch_format.h"
#include "refusal.h"

#include <map>

std::vector<std::vector<std::string>> students_table(const batch& folder, std::ostream& notes) {
    const std::filesystem::path roster_file = folder.dir / batch_format::roster_copy;
    if (folder.roster_copy && folder.roster_copy->students.size() != folder.sets.size()) {
        throw refusal(roster_file.string() + ": names " +
                      std::to_string(folder.roster_copy->students.size()) +
                      " students, but the batch has " + std::to_string(folder.sets.size()) +
                      " sets; add the rest with login_gate_batch add");
    }
    const std::map<std::string, std::string> codes = access_codes_of(folder, notes);
    std::vector<std::vector<std::string>> rows{student_header(folder)};
    rows.front().insert(rows.front().end(), {"bundle", "access_code"});
    for (std::size_t i = 0; i < folder.sets.size(); ++i) {
        const numbered_set& set = folder.sets[i];
        rows.push_back(student_cells(folder, i, set.params.student_id));
        rows.back().push_back(bundle_file_name(set.number, set.params.student_id));
        rows.back().push_back(codes.at(set.params.student_id));
    }
    return rows;
}
