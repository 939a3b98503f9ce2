/*
 * Reads a batch folder into its sets in number order, or refuses it at the first rule it breaks.
 * read_batch gathers and sorts the .json files and has all their names checked before it opens
 * one. Then it takes each file in turn: its kind, its contents through read_set, and its student
 * ID and key table against those of the files before it. Callers can therefore count on sets[i]
 * being set i + 1, with an ID and a key table no other set has.
 */
#include "batch/batch_folder.h"

#include "base/refusal.h"
#include "batch/set_file.h"
#include "batch_format.h"
#include "files/read_file.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& file, const std::string& field, const std::string& rule) {
    throw refusal(file.string() + ": " + field + ": " + rule);
}

// The file's name up to its first dot, as CMake's NAME_WE takes it.
std::string bare_name(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.substr(0, name.find('.'));
}

bool ends_in_json(const std::string& name) {
    constexpr std::string_view json = ".json";
    // The size is compared first, since the subtraction would wrap round for a name shorter than
    // ".json".
    return name.size() >= json.size() &&
           name.compare(name.size() - json.size(), json.size(), json) == 0;
}

// Expects `files` sorted. The three passes go from form to duplicates to gaps, so 1.json beside
// 01.json is told as the same set twice and not as a wrong width.
void check_file_names(const std::vector<fs::path>& files, std::size_t width) {
    const std::string first = set_number(1, width);
    const std::string rule = "must be the set's number in " + std::to_string(width) +
                             " digits, as in " + first + ".json";
    for (const fs::path& file : files) {
        if (!is_set_file_name(file.filename().string())) {
            refuse(file, "file name", rule);
        }
    }
    std::map<std::string, std::string> file_of_number;
    for (const fs::path& file : files) {
        const std::string name = bare_name(file);
        // Leading zeros are dropped to compare numbers: "007" gives "7". A name of zeros alone has
        // no other character, so min turns npos into the name's length and the number becomes "0".
        const std::size_t leading = std::min(name.find_first_not_of('0'), name.size());
        const std::string number = leading == name.size() ? "0" : name.substr(leading);
        const auto [earlier, is_new] = file_of_number.emplace(number, file.filename().string());
        if (!is_new) {
            refuse(file, "file name",
                   "is set " + number + ", and so is " + earlier->second +
                       "; each set needs a number of its own");
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = bare_name(files[i]);
        if (name.size() != width) {
            refuse(files[i], "file name", rule);
        }
        // Sorted names of one width are in number order, so the name at place i must be number i +
        // 1. With 01 and 03, the second place expects 02, and 02.json is told as missing.
        if (name != set_number(i + 1, width)) {
            refuse(files[i], "file name",
                   set_number(i + 1, width) + ".json is missing; the sets are numbered from " +
                       first + " without gaps");
        }
    }
}

// A set is read only from a regular file, or a link to one: anything else
// is refused without being opened (a FIFO would keep the read waiting).
void check_regular_file(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    std::string kind;
    // fs::status follows links and so fails on one whose target is gone, while symlink_status
    // looks at the link itself. That second call overwrites `error`; the exists(status) test in
    // the next branch still catches a file that is no link and could not be looked up.
    if (error && fs::is_symlink(fs::symlink_status(file, error))) {
        kind = "a link that leads nowhere";
    } else if (error || !fs::exists(status)) {
        kind = "gone";
    } else if (fs::is_directory(status)) {
        kind = "a folder";
    } else if (!fs::is_regular_file(status)) {
        kind = "a FIFO, a socket or a device";
    }
    if (!kind.empty()) {
        refuse(file, "file", std::string(batch_format::regular_file_rule) + kind);
    }
}

} // namespace

std::vector<numbered_set> read_batch(const fs::path& dir) {
    if (!fs::exists(dir)) {
        refuse(dir, "folder", std::string(batch_format::no_folder_rule));
    }
    if (!fs::is_directory(dir)) {
        refuse(dir, "folder", std::string(batch_format::not_a_folder_rule));
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (ends_in_json(entry.path().filename().string())) {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        refuse(dir, "folder", "holds no parameter sets (NN.json files)");
    }
    // A directory is listed in no set order. The checks of the names and the order of the result
    // both depend on this sort.
    std::sort(files.begin(), files.end());
    check_file_names(files, set_number_width(files.size()));

    std::vector<numbered_set> batch;
    std::map<std::string, std::string> file_of_id;
    std::map<std::string, std::string> file_of_table;
    for (const fs::path& file : files) {
        numbered_set next{bare_name(file), {}};
        check_regular_file(file);
        try {
            next.params = read_set(read_whole_file(file.string()));
        } catch (const unreadable&) {
            // This passes on unchanged; any other refusal gets the file's path in front, so that
            // read_set's "FIELD: RULE" becomes "FILE: FIELD: RULE".
            throw;
        } catch (const refusal& error) {
            throw refusal(file.string() + ": " + error.what());
        }
        const std::string name = file.filename().string();
        // emplace leaves an entry that is already there as it is, so `twin` names the earlier file
        // with the same ID.
        if (const auto [twin, is_new] = file_of_id.emplace(next.params.student_id, name); !is_new) {
            refuse(file, "student_id",
                   next.params.student_id + " is the student_id of " + twin->second +
                       " too; each set needs its own");
        }
        if (const auto [twin, is_new] = file_of_table.emplace(next.params.key_table, name);
            !is_new) {
            // The message names the other file and leaves out the table itself, which is secret.
            refuse(file, "key_table",
                   "is the key_table of " + twin->second + " too; each set needs its own");
        }
        batch.push_back(std::move(next));
    }
    return batch;
}
