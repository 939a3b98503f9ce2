#include "grading/lms_grades.h"

#include "batch_format.h"
#include "refusal.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 6> canvas_identifying = {
    "Student", "ID", "SIS User ID", "SIS Login ID", "Integration ID", "Section"};

bool is_canvas(const std::vector<std::string>& header) {
    return std::find(header.begin(), header.end(), "SIS User ID") != header.end() ||
           std::find(header.begin(), header.end(), "SIS Login ID") != header.end();
}

} // namespace

std::vector<std::vector<std::string>> lms_table(const std::vector<graded>& rows,
                                                const batch& folder, const grading_rule& rule,
                                                const std::string& column) {
    if (!folder.roster_copy) {
        throw refusal((folder.dir / batch_format::roster_copy).string() +
                      ": does not exist, so --lms-column has no class list to write into; "
                      "leave it out, or make the batch from the LMS's class list");
    }
    const roster& list = *folder.roster_copy;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < list.header.size(); ++i) {
        const bool identifying =
            is_canvas(list.header) ? std::find(canvas_identifying.begin(), canvas_identifying.end(),
                                               list.header[i]) != canvas_identifying.end()
                                   : i == list.id_column;
        if (identifying && list.header[i] != column) {
            kept.push_back(i);
        }
    }
    std::vector<std::vector<std::string>> table(1);
    for (std::size_t i : kept) {
        table.front().push_back(list.header[i]);
    }
    table.front().push_back(column);
    for (std::size_t i = 0; i < list.students.size() && i < rows.size(); ++i) {
        std::vector<std::string> cells;
        for (std::size_t at : kept) {
            cells.push_back(list.students[i].fields[at]);
        }
        cells.push_back(points_of(rows[i], rule));
        table.push_back(std::move(cells));
    }
    return table;
}
