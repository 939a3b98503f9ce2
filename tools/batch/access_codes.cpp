/*
 * Draws a random access code for each student of a batch, keeps the codes in a CSV file in the
 * batch folder and compares typed codes with kept ones. access_codes_of and renew_access_code both
 * read the file, fill the gaps in memory and then write it anew, so the batch's other students
 * keep their codes. Codes are reduced to one bare lower-case spelling before they are checked or
 * hashed, so capitals, dashes, spaces and tabs make no difference.
 */
#include "batch/access_codes.h"

#include "base/refusal.h"
#include "files/csv.h"
#include "files/kernel_random.h"
#include "files/read_file.h"
#include "files/sha256.h"
#include "files/whole_folder.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// 31 characters, without the easily confused 0, 1, i, l and o; twelve independent draws give about
// 59 bits.
constexpr std::string_view alphabet = "23456789abcdefghjkmnpqrstuvwxyz";
constexpr std::size_t code_length = 12;
constexpr std::size_t group_length = 4;

bool is_access_code(const std::string& code) {
    const std::string typed = typed_access_code(code);
    return typed.size() == code_length && typed.find_first_not_of(alphabet) == std::string::npos;
}

// Every student of the batch must have an entry in codes, or at() throws; callers run
// draw_missing_codes first. Rows follow the order of the sets, and an ID that has no set is not
// written.
void write_access_codes(const batch& folder, const std::map<std::string, std::string>& codes,
                        std::ostream& notes) {
    std::string text = csv_line({"student_id", "access_code"});
    for (const numbered_set& set : folder.sets) {
        text += csv_line({set.params.student_id, codes.at(set.params.student_id)});
    }
    write_whole_file(folder.dir / access_codes_file, text, notes);
}

// Draws a code for each student of the batch who has none in `codes`;
// how many it drew.
std::size_t draw_missing_codes(const batch& folder, std::map<std::string, std::string>& codes) {
    std::size_t drawn = 0;
    for (const numbered_set& set : folder.sets) {
        if (codes.count(set.params.student_id) == 0) {
            codes.emplace(set.params.student_id, draw_access_code());
            ++drawn;
        }
    }
    return drawn;
}

} // namespace

std::string draw_access_code() {
    kernel_random random;
    // Both bounds are inclusive, hence the - 1. The distribution keeps all characters equally
    // likely, which a plain remainder by 31 would not.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string code;
    for (std::size_t i = 0; i < code_length; ++i) {
        // A dash goes before the fifth and ninth characters, so the result is three groups of
        // four, 14 characters long.
        if (i > 0 && i % group_length == 0) {
            code += '-';
        }
        code += alphabet[pick(random)];
    }
    return code;
}

std::string typed_access_code(std::string_view typed) {
    std::string code;
    for (const char c : typed) {
        if (c != ' ' && c != '-' && c != '\t') {
            // tolower is undefined for negative values other than EOF, which a plain char above
            // 127 can be, hence the cast.
            code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return code;
}

std::string access_code_digest(std::string_view code) {
    return sha256_of_text(typed_access_code(code));
}

bool same_access_code(std::string_view typed, std::string_view kept) {
    // Digests of equal length, so that the comparison takes as long whatever was typed.
    const std::string one = access_code_digest(typed);
    const std::string other = access_code_digest(kept);
    return CRYPTO_memcmp(one.data(), other.data(), one.size()) == 0;
}

std::map<std::string, std::string> kept_access_codes(const fs::path& dir) {
    const fs::path file = dir / access_codes_file;
    std::map<std::string, std::string> codes;
    // symlink_status does not follow links, so a link whose target is gone still counts as a file
    // here, rather than as a batch without codes for which new ones would be drawn.
    if (!fs::exists(fs::symlink_status(file))) {
        return codes;
    }
    const std::vector<csv_record> records = read_csv_file(file.string());
    const std::string next =
        "; make it again by moving the file aside and bundling the batch again";
    // An empty file is refused like a wrong header; testing for it first keeps front() valid.
    if (records.empty() ||
        records.front().fields != std::vector<std::string>{"student_id", "access_code"}) {
        throw refusal(file.string() + ": line 1: the header must be student_id,access_code" + next);
    }
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        const std::string& id = record->fields[0];
        const std::string& code = record->fields[1];
        if (!is_access_code(code)) {
            throw refusal(file.string() + ": line " + std::to_string(record->line) +
                          ": the access code of " + id +
                          " must be 12 of the characters 2-9 and a-z but i, l and o; give "
                          "them a new one with login_gate_batch serve --renew-code " +
                          id + " DIR");
        }
        // emplace leaves an existing entry alone and reports false, which is how a repeated ID is
        // noticed.
        if (!codes.emplace(id, code).second) {
            throw refusal(file.string() + ": line " + std::to_string(record->line) + ": " + id +
                          " has a code already, on an earlier line" + next);
        }
    }
    return codes;
}

std::map<std::string, std::string> access_codes_of(const batch& folder, std::ostream& notes) {
    std::map<std::string, std::string> codes = kept_access_codes(folder.dir);
    const std::size_t drawn = draw_missing_codes(folder, codes);
    // When nobody lacks a code the file is not rewritten.
    if (drawn > 0) {
        write_access_codes(folder, codes, notes);
        notes << "drew access codes for " << drawn << " students, kept in "
              << (folder.dir / access_codes_file).string() << '\n';
    }
    return codes;
}

void renew_access_code(const batch& folder, const std::string& student_id) {
    // An unknown ID is refused before the file is read or changed.
    if (std::none_of(folder.sets.begin(), folder.sets.end(), [&](const numbered_set& set) {
            return set.params.student_id == student_id;
        })) {
        throw refusal(student_id + ": has no set in " + folder.dir.string() +
                      "; give the ID of one of its students");
    }
    std::map<std::string, std::string> codes = kept_access_codes(folder.dir);
    // Students still without a code get one here too, because the file is written with a row for
    // each set.
    draw_missing_codes(folder, codes);
    codes[student_id] = draw_access_code();
    std::ostringstream notes;
    write_access_codes(folder, codes, notes);
}
