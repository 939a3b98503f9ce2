/*
 * Reads the batch's roster copy and settles which of its columns holds the student IDs by
 * comparing them with the sets. With a recorded header, only that column is tried, and a mismatch
 * is refused. Without one, each header is tried in turn, and a mismatch only moves on to the next.
 * The sets must therefore be read before the copy.
 */
#include "batch/roster_copy.h"

#include "base/refusal.h"
#include "batch_format.h"
#include "files/csv.h"
#include "files/read_file.h"

namespace fs = std::filesystem;

namespace {

bool names_first_sets(const roster& read, const std::vector<numbered_set>& batch) {
    // Only a roster longer than the batch fails on its size. For sets A, B, C the rows A, B pass,
    // and the rows B, A do not.
    if (read.students.size() > batch.size()) {
        return false;
    }
    for (std::size_t i = 0; i < read.students.size(); ++i) {
        if (read.students[i].student_id != batch[i].params.student_id) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> recorded_id_column(const fs::path& dir) {
    const fs::path record = dir / batch_format::id_column_record;
    if (!fs::exists(record)) {
        return std::nullopt;
    }
    std::string id_column = read_whole_file(record.string());
    // Only line ends are cut, not blanks. If the file holds nothing else, find_last_not_of gives
    // npos, npos + 1 is 0, and the whole text is erased.
    id_column.erase(id_column.find_last_not_of("\r\n") + 1);
    return id_column;
}

std::optional<roster> read_roster_copy(const fs::path& dir,
                                       const std::vector<numbered_set>& batch) {
    const fs::path copy = dir / batch_format::roster_copy;
    if (!fs::exists(copy)) {
        return std::nullopt;
    }
    const std::string text = read_whole_file(copy.string());
    const std::string shown = copy.string() + ": ";
    if (const std::optional<std::string> id_column = recorded_id_column(dir)) {
        try {
            const roster read = read_roster(text, *id_column);
            if (!names_first_sets(read, batch)) {
                throw refusal(shown + "does not name the batch's students in the order of its "
                                      "sets");
            }
            return read;
        } catch (const roster_error& error) {
            throw refusal(shown + error.what());
        }
    }
    const std::vector<csv_record> records = read_csv_file(copy.string());
    for (const std::string& header : records.front().fields) {
        try {
            // A wrong column shows itself in one of two ways: read_roster throws, or the IDs it
            // gives are not those of the sets. Either way the next header gets its turn, and the
            // leftmost that fits wins.
            const roster read = read_roster(text, trimmed(header));
            if (names_first_sets(read, batch)) {
                return read;
            }
        } catch (const roster_error&) {
            // not the ID column
        }
    }
    throw refusal(shown + "no column holds the batch's student IDs in order");
}
