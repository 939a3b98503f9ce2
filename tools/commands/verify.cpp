// `login_gate_batch verify`: which student a returned program was handed
// out to, by its checksum in a batch's manifest.
#include "base/refusal.h"
#include "batch/batch_folder.h"
#include "batch/parameter_set.h"
#include "batch_format.h"
#include "commands/command.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "files/sha256.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

namespace {

// Tells whom each returned program was handed to by indexing the manifest's rows by checksum and
// looking up the SHA-256 of each file in that index. The first operand leads to the manifest, and
// a row is checked before it enters the map. A refusal up to that point ends the command with 2
// before a file is hashed. After it, an unreadable file is only noted and the loop goes on to the
// next, so the exit code is settled at the end.
struct handed_out {
    std::string set;
    std::string student_id;
    std::string file;
};

// Empty text fails whatever the length asked for, and a length of 0 stands for any length from one
// up. So "12" passes for digits, "12a" and "" do not.
bool is_of(const std::string& text, std::string_view characters, std::size_t length = 0) {
    return !text.empty() && text.find_first_not_of(characters) == std::string::npos &&
           (length == 0 || text.size() == length);
}

// What a manifest row holds, so that no other table is taken for a manifest.
void check_manifest_row(const csv_record& row, const std::string& manifest) {
    // Throws, so each check below runs only when those above it have passed. The fields are
    // indexed directly, so a row must come with at least four.
    const auto refuse = [&](const std::string& rule) {
        throw refusal(manifest + ": line " + std::to_string(row.line) + ": " + rule +
                      "; this is not a batch's manifest");
    };
    constexpr std::string_view digits = "0123456789";
    if (!is_of(row.fields[0], digits)) {
        refuse("set: must be a set's number");
    }
    if (!is_of(row.fields[1], digits, batch_format::student_id_digits)) {
        refuse("student_id: must be 8 digits");
    }
    if (row.fields[2].empty()) {
        refuse("file: must name a file of a bundle");
    }
    // A SHA-256 is 32 bytes, hence 64 digits. The lookup compares keys as text, where "AB" and
    // "ab" differ, so one letter case is held to.
    if (!is_of(row.fields[3], "0123456789abcdef", 64)) {
        refuse("sha256: must be 64 lower-case hexadecimal digits");
    }
}

// The manifest's files by their whole checksum. Throws refusal.
std::map<std::string, handed_out> read_manifest(const std::string& manifest) {
    const std::vector<csv_record> records = read_csv_file(manifest);
    const std::string header(batch_format::manifest_header);
    // The emptiness test must come first, since front() needs a record. csv_line ends its line
    // with a line feed, which is why one is added to the header.
    if (records.empty() || csv_line(records.front().fields) != header + "\n") {
        throw refusal(manifest + ": line 1: must be the header " + header +
                      " of a batch's manifest");
    }
    std::map<std::string, handed_out> by_checksum;
    // Starts past the header. A manifest of a header alone gives an empty map, and each readable
    // file is then told as not of this batch.
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        check_manifest_row(*record, manifest);
        // Should two rows hold the same checksum, the later one replaces the earlier.
        by_checksum[record->fields[3]] = {record->fields[0], record->fields[1], record->fields[2]};
    }
    return by_checksum;
}

// The manifest that `given` names: the batch folder's, bundles/manifest.csv,
// or the manifest itself. Throws refusal.
std::string manifest_named(const std::string& given) {
    namespace fs = std::filesystem;
    // A path that does not exist is no directory either, so it is handed back as a manifest and
    // found out when read.
    if (!fs::is_directory(given)) {
        return given;
    }
    read_batch(given); // a folder that is no batch is told as such
    return (fs::path(given) / bundles_folder / "manifest.csv").string();
}

int verify(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed = parse_arguments(arguments, {});
    if (parsed.operands.size() < 2) {
        throw usage_error("verify takes a DIR (or its MANIFEST) and at least one FILE");
    }
    std::map<std::string, handed_out> manifest;
    std::string manifest_file = parsed.operands.front();
    try {
        // Assigned only when manifest_named returns. For a folder that is no batch the name stays
        // the operand, which exists, so the hint about bundling below is left out.
        manifest_file = manifest_named(manifest_file);
        manifest = read_manifest(manifest_file);
    } catch (const refusal& error) {
        const bool never_made = !std::filesystem::exists(manifest_file);
        std::cerr << "login_gate_batch: " << error.what()
                  << (never_made ? "; a batch has a manifest once it is bundled (cmake --workflow "
                                   "--preset dist), in its bundles/ folder"
                                 : "")
                  << '\n';
        return 2;
    }
    bool all_found = true;
    bool all_read = true;
    for (auto file = parsed.operands.begin() + 1; file != parsed.operands.end(); ++file) {
        try {
            const auto found = manifest.find(sha256_of_file(*file));
            if (found == manifest.end()) {
                out << *file << ": not a program of this batch\n";
                all_found = false;
            } else {
                out << *file << ": set " << found->second.set << ", student "
                    << found->second.student_id << " (" << found->second.file << ")\n";
            }
        } catch (const unreadable& error) {
            // Lines already printed go out before the error, keeping the order of the operands
            // where both streams share a terminal.
            out.flush();
            std::cerr << "login_gate_batch: " << error.what() << '\n';
            all_read = false;
        }
    }
    // An unreadable file outweighs one not found: with one of each the result is 2, not 1.
    return !all_read ? 2 : all_found ? 0 : 1;
}

} // namespace

// A const at namespace scope is local to its file by default; extern lets other files refer to
// this one, and through it to verify.
extern const command verify_command{
    "verify", "tell which student a returned program was handed out to",
    "usage: login_gate_batch verify DIR FILE...\n"
    "       login_gate_batch verify MANIFEST FILE...\n"
    "\n"
    "Looks up each FILE's SHA-256 in the manifest of the batch in DIR, the\n"
    "manifest.csv beside its bundles (DIR/bundles/manifest.csv), or in\n"
    "MANIFEST, a manifest file itself (a copy, say), and prints one line for\n"
    "it: the set and student it was\n"
    "handed out to, or that it is not a program of this batch; a FILE that\n"
    "cannot be read is named on standard error, and the others are still\n"
    "looked up. Exits 0 when every FILE was found, 1 when one was not, and 2\n"
    "when one cannot be read, DIR is no batch or not yet bundled, or MANIFEST\n"
    "is not a batch's manifest.\n"
    "\n"
    "  -h, --help  show this help\n",
    verify};
