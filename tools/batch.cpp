/*
 * Turns a folder of JSON files named by numbers into a list of checked parameter sets, or throws
 * refusal at the first thing wrong. read_batch picks and sorts the files and hands the text of
 * each to checked_set, which has set_parser split it into a map of names to strings and then tests
 * those strings against set_rules. set_parser knows the syntax only; field names, ranges and the
 * ties between fields are left to checked_set. read_batch puts the file's path in front of what
 * checked_set throws and compares student IDs across files.
 */
#include "batch.h"

#include "read_file.h"
#include "refusal.h"
#include "set_rules.h"

#include <algorithm>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace {

// A set file is one flat JSON object of texts and whole numbers. Texts may
// hold no escape: no valid value needs one.
class set_parser {
  public:
    explicit set_parser(std::string_view text) : text_(text) {}

    std::map<std::string, std::string> fields() {
        std::map<std::string, std::string> found;
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            at_ = 3; // a byte-order mark, as an editor may write
        }
        skip_space();
        expect('{');
        skip_space();
        while (peek() != '}') {
            const std::string name = text();
            skip_space();
            expect(':');
            skip_space();
            // The map does not record whether a value was quoted: "10" and 10 both arrive as the
            // string 10.
            const std::string value = peek() == '"' ? text() : number();
            if (!found.emplace(name, value).second) {
                throw refusal(name + ": is given twice");
            }
            skip_space();
            if (peek() == ',') {
                ++at_;
                skip_space();
            } else if (peek() != '}') {
                throw refusal("file: is not one flat JSON object");
            }
        }
        ++at_;
        skip_space();
        if (at_ != text_.size()) {
            throw refusal("file: must hold one JSON object and nothing after it");
        }
        return found;
    }

  private:
    // Throws at the end of the text, so the loop in fields() stops on a file cut short instead of
    // reading past it.
    char peek() const {
        if (at_ == text_.size()) {
            throw refusal("file: is not one flat JSON object");
        }
        return text_[at_];
    }
    void expect(char wanted) {
        if (peek() != wanted) {
            throw refusal("file: is not one flat JSON object");
        }
        ++at_;
    }
    void skip_space() {
        while (at_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
    }
    std::string text() {
        expect('"');
        // Stops at a quote or a backslash, whichever comes first; a backslash before the closing
        // quote means an escape, which is refused.
        const std::size_t end = text_.find_first_of("\"\\", at_);
        if (end == std::string_view::npos || text_[end] == '\\') {
            throw refusal("file: holds a text with an escape or without its end");
        }
        std::string value(text_.substr(at_, end - at_));
        at_ = end + 1;
        return value;
    }
    std::string number() {
        // With digits up to the very end the search gives npos, which min turns into the text's
        // size.
        const std::size_t end = std::min(text_.find_first_not_of("0123456789", at_), text_.size());
        if (end == at_) {
            throw refusal("file: is not one flat JSON object of texts and whole numbers");
        }
        std::string value(text_.substr(at_, end - at_));
        at_ = end;
        return value;
    }

    // A view, not a copy: the JSON text must outlive the parser. The strings in the returned map
    // are copies.
    std::string_view text_;
    // Stays at or below text_.size(), which peek() relies on when it tests for equality alone.
    std::size_t at_ = 0;
};

// The name must be in `fields`, or at() throws something other than refusal; checked_set makes
// sure of that first.
std::size_t whole_number(const std::map<std::string, std::string>& fields, const std::string& name,
                         std::size_t low, std::size_t high) {
    const std::string& text = fields.at(name);
    // The order matters: at most four characters, all digits, are known before stoul runs, so it
    // can neither fail nor overflow. "0300" passes these tests as 300 and is then held against
    // `high`.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) < low ||
        std::stoul(text) > high) {
        throw refusal(name + ": must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high));
    }
    return std::stoul(text);
}

parameter_set checked_set(std::string_view json) {
    std::map<std::string, std::string> fields = set_parser(json).fields();
    for (const char* name : {"student_id", "key_table", "key_offset", "password_length"}) {
        if (fields.count(name) == 0) {
            throw refusal(std::string(name) + ": is missing");
        }
    }
    // The four names are known to be present by now, so any other size means an extra field.
    if (fields.size() != 4) {
        throw refusal("file: holds a field that is not one of a parameter set");
    }
    parameter_set set{fields["student_id"], fields["key_table"], 0, 0};
    if (set.student_id.size() != set_rules::student_id_digits ||
        set.student_id.find_first_not_of("0123456789") != std::string::npos) {
        throw refusal("student_id: must be a text of exactly 8 decimal digits");
    }
    const std::size_t table_length = set.key_table.size();
    if (table_length < set_rules::key_table_length.low ||
        table_length > set_rules::key_table_length.high) {
        throw refusal("key_table: must be 78 to 255 characters long");
    }
    // Counts from 0: a wrong first character is reported at position 0.
    const std::size_t stray = set.key_table.find_first_not_of(set_rules::key_characters);
    if (stray != std::string::npos) {
        // The table is secret: the message says where, never what.
        throw refusal("key_table: character at position " + std::to_string(stray) +
                      " is not one of the 74 allowed");
    }
    set.password_length = whole_number(fields, "password_length", set_rules::password_length.low,
                                       set_rules::password_length.high);
    set.key_offset = whole_number(fields, "key_offset", 0, 255);
    // A sum equal to the table's length passes, as the password's span then ends on the last
    // character. Both numbers must be set before this test.
    if (set.key_offset + set.password_length > table_length) {
        throw refusal("key_offset: key_offset + password_length must be at most the length of "
                      "key_table (" +
                      std::to_string(table_length) + ")");
    }
    return set;
}

} // namespace

std::vector<numbered_set> read_batch(const fs::path& dir) {
    if (!fs::is_directory(dir)) {
        throw refusal(dir.string() + ": is not a batch folder");
    }
    // regex_match takes the whole name: 07.json is read, while a07.json and 07.json.bak are passed
    // over without a word.
    static const std::regex set_file("[0-9]+\\.json");
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (std::regex_match(entry.path().filename().string(), set_file)) {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        throw refusal(dir.string() + ": holds no parameter sets (NN.json files)");
    }
    // A directory_iterator promises no order. Paths compare as text, which puts names of equal
    // width, such as 07 and 10, in number order.
    std::sort(files.begin(), files.end());
    std::vector<numbered_set> batch;
    std::map<std::string, std::string> file_of_id;
    for (const fs::path& file : files) {
        const std::string shown = file.string();
        const std::string json = read_whole_file(shown);
        numbered_set next{file.stem().string(), {}};
        // Only checked_set is inside the try, so the path is added to its refusals and not to what
        // the read may throw.
        try {
            next.params = checked_set(json);
        } catch (const refusal& error) {
            throw refusal(shown + ": " + error.what());
        }
        // When the ID is taken, emplace changes nothing and `twin` points at the earlier entry,
        // whose file the message names.
        const auto [twin, is_new] = file_of_id.emplace(next.params.student_id, shown);
        if (!is_new) {
            throw refusal(shown + ": student_id: " + next.params.student_id +
                          " is the student_id of " + twin->second + " too");
        }
        batch.push_back(std::move(next));
    }
    return batch;
}
