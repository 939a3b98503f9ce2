/*
 * Joins the contents of a batch folder into one value and answers questions about its students
 * from it. read_whole_batch reads the sets before the roster copy, because the copy's rows are
 * checked against them. The lookups by index rest on that check: row i of the copy belongs to set
 * i. The copy may have fewer rows than there are sets, so they compare the index with the rows
 * before using it.
 */
#include "batch/batch.h"

#include "batch/roster_copy.h"
#include "batch_format.h"
#include "files/read_file.h"

#include <algorithm>
#include <array>

batch read_whole_batch(const std::filesystem::path& dir) {
    batch read{dir, read_batch(dir), "student_id", std::nullopt, {}};
    if (std::optional<std::string> recorded = recorded_id_column(dir)) {
        read.id_column = *recorded;
    }
    read.roster_copy = read_roster_copy(dir, read.sets);
    if (read.roster_copy) {
        // The copy's own header replaces a recorded one, which stands only where there is no copy.
        read.id_column = read.roster_copy->header[read.roster_copy->id_column];
        read.style = style_of(read_whole_file((dir / batch_format::roster_copy).string()));
    }
    return read;
}

std::string batch_name(const std::filesystem::path& dir) {
    // For "." in /srv/lab1 the normal form is "/srv/lab1/", whose file name is empty, so the name
    // comes from the parent path: "lab1".
    const std::filesystem::path whole = std::filesystem::absolute(dir).lexically_normal();
    return (whole.has_filename() ? whole : whole.parent_path()).filename().string();
}

namespace {

std::vector<std::size_t> other_columns_of(const batch& folder) {
    // Without a roster copy there are no columns, so the callers' loops do not run and never reach
    // into the empty optional.
    return folder.roster_copy ? other_columns(*folder.roster_copy) : std::vector<std::size_t>{};
}

} // namespace

std::vector<std::string> student_header(const batch& folder) {
    std::vector<std::string> header{folder.id_column};
    for (std::size_t column : other_columns_of(folder)) {
        header.push_back(folder.roster_copy->header[column]);
    }
    return header;
}

std::vector<std::string> student_cells(const batch& folder, std::size_t index,
                                       const std::string& student_id) {
    std::vector<std::string> cells{student_id};
    for (std::size_t column : other_columns_of(folder)) {
        const std::vector<student>& listed = folder.roster_copy->students;
        // A set past the copy's last row still gets one cell per column, so that its row stays as
        // wide as student_header.
        cells.push_back(index < listed.size() ? listed[index].fields[column] : "");
    }
    return cells;
}

std::string student_name(const batch& folder, std::size_t index) {
    static constexpr std::array<std::string_view, 10> name_headers = {
        "name",       "student",   "student name", "full name",   "first name",
        "given name", "last name", "surname",      "family name", "display name"};
    if (!folder.roster_copy || index >= folder.roster_copy->students.size()) {
        return {};
    }
    std::string name;
    for (std::size_t column : other_columns_of(folder)) {
        const std::string header = folded_header(folder.roster_copy->header[column]);
        if (std::find(name_headers.begin(), name_headers.end(), header) != name_headers.end()) {
            const std::string& part = folder.roster_copy->students[index].fields[column];
            // A blank goes only between two parts that hold text: "Ann" and "" give "Ann", not
            // "Ann ". The parts follow the order of the roster's columns.
            name += (name.empty() || part.empty() ? "" : " ") + part;
        }
    }
    return name;
}

std::string student_email(const batch& folder, std::size_t index) {
    if (!folder.roster_copy || index >= folder.roster_copy->students.size()) {
        return {};
    }
    for (std::size_t column : other_columns_of(folder)) {
        const std::string header = folded_header(folder.roster_copy->header[column]);
        if (header == "email" || header == "e-mail" || header == "email address" ||
            header == "e-mail address" || header == "mail") {
            // The first matching column decides, even when its cell is empty; a later one is not
            // tried.
            return trimmed(folder.roster_copy->students[index].fields[column]);
        }
    }
    return {};
}

std::string student_login(const batch& folder, std::size_t index) {
    if (!folder.roster_copy || index >= folder.roster_copy->students.size()) {
        return {};
    }
    for (std::size_t column : other_columns_of(folder)) {
        const std::string header = folded_header(folder.roster_copy->header[column]);
        if (header == "sis login id" || header == "login id" || header == "login" ||
            header == "username") {
            // The roster's column order picks the column, not the order of the names tested above.
            return trimmed(folder.roster_copy->students[index].fields[column]);
        }
    }
    return {};
}
