/*
 * Turns the JSON text of one set into a parameter_set, or throws at the first rule it breaks.
 * read_set looks at the raw text first, then parses it, checks the names of the members and the
 * type and value of each field, and goes back to the raw text for anything after the object. The
 * helpers refuse by throwing, so a value they return has passed its own checks and later steps
 * build on that. Moving a check changes which message a file with several faults gets.
 */
#include "batch/set_file.h"

#include "base/refusal.h"
#include "batch_format.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace {

[[noreturn]] void refuse(std::string_view field, const std::string& rule) {
    throw refusal(std::string(field) + ": " + rule);
}

std::string range_text(batch_format::length_range range) {
    return std::to_string(range.low) + " to " + std::to_string(range.high);
}

// Brackets inside strings count too, so the result is never less than the depth of nesting.
std::size_t openings(std::string_view json) {
    return static_cast<std::size_t>(
        std::count_if(json.begin(), json.end(), [](char c) { return c == '{' || c == '['; }));
}

// The first JSON value of `json`, whatever follows it; none if it is not JSON.
std::optional<Json::Value> first_value(std::string_view json) {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &value, &errors)) {
        return std::nullopt;
    }
    return value;
}

std::string_view type_name(const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue:
        return "null";
    case Json::booleanValue:
        return "boolean";
    case Json::stringValue:
        return "string";
    case Json::arrayValue:
        return "array";
    case Json::objectValue:
        return "object";
    // jsoncpp has separate types for signed, unsigned and real numbers; all of them are "number"
    // here, and whole_number tells them apart.
    default:
        return "number";
    }
}

// The value of the field `name`, which must be there in its JSON type.
const Json::Value& typed_field(const Json::Value& set, std::string_view name) {
    // `name` must be one of set_fields, which gives the JSON type it is held to.
    const auto rule =
        std::find_if(std::begin(batch_format::set_fields), std::end(batch_format::set_fields),
                     [&](const batch_format::field& field) { return field.name == name; });
    const std::string key(name);
    // Asked before set[key], which gives a null value for an absent member: a missing field would
    // otherwise be told as one of the wrong type. A field written as null does get the message
    // about its type. The reference returned points into `set` and lives no longer than it.
    if (!set.isMember(key)) {
        refuse(name, "is missing");
    }
    if (type_name(set[key]) != rule->type) {
        refuse(name, "must be a JSON " + std::string(rule->type));
    }
    return set[key];
}

std::size_t whole_number(const Json::Value& set, std::string_view name,
                         batch_format::length_range range) {
    const Json::Value& value = typed_field(set, name);
    // Reals are refused by type, because isUInt64 also accepts one with a whole value, such as
    // 8.0. A negative number fails isUInt64, and the order of the tests keeps it from asUInt64,
    // which throws on it. Both ends of the range are allowed.
    if (value.type() == Json::realValue || !value.isUInt64() || value.asUInt64() < range.low ||
        value.asUInt64() > range.high) {
        refuse(name, "must be a whole number from " + range_text(range));
    }
    return static_cast<std::size_t>(value.asUInt64());
}

std::string student_id(const Json::Value& set) {
    const std::string id = typed_field(set, "student_id").asString();
    if (id.size() != batch_format::student_id_digits ||
        id.find_first_not_of("0123456789") != std::string::npos) {
        refuse("student_id", "must be a text of exactly " +
                                 std::to_string(batch_format::student_id_digits) +
                                 " decimal digits");
    }
    return id;
}

std::string key_table(const Json::Value& set) {
    const std::string table = typed_field(set, "key_table").asString();
    if (table.size() < batch_format::key_table_length.low ||
        table.size() > batch_format::key_table_length.high) {
        refuse("key_table",
               "must be " + range_text(batch_format::key_table_length) + " characters long");
    }
    // Positions count from 0, so a stray first character is told as position 0.
    const std::size_t stray = table.find_first_not_of(batch_format::key_characters);
    if (stray != std::string::npos) {
        // The table is secret: the message says where, never what.
        refuse("key_table", "character at position " + std::to_string(stray) +
                                " is not one of the " +
                                std::to_string(batch_format::key_characters.size()) + " allowed (" +
                                std::string(batch_format::key_characters_shown) + ")");
    }
    return table;
}

std::string field_names() {
    std::string names;
    for (const batch_format::field& field : batch_format::set_fields) {
        names += (names.empty() ? "" : ", ") + std::string(field.name);
    }
    return names;
}

// A NUL as a byte, or as the escape \u0000 whose backslash is not itself escaped.
bool holds_nul(std::string_view json) {
    if (json.find('\0') != std::string_view::npos) {
        return true;
    }
    for (std::size_t at = json.find("\\u0000"); at != std::string_view::npos;
         at = json.find("\\u0000", at + 1)) {
        // Counts the backslashes in a row that end at `at`. An odd count leaves the last one to
        // start the escape; with an even count they pair up as plain backslashes and "u0000" is
        // ordinary text. For a quote, two backslashes and u0000, `at` is 2 and run_start is 0, so
        // the count is 2 and it is no NUL.
        const std::size_t run_start = json.find_last_not_of('\\', at);
        const std::size_t backslashes =
            at - (run_start == std::string_view::npos ? 0 : run_start + 1) + 1;
        if (backslashes % 2 == 1) {
            return true;
        }
    }
    return false;
}

} // namespace

parameter_set read_set(std::string_view json) {
    // Searched in the raw text, so that a NUL beyond the first value, which the parser does not
    // reach, is found as well.
    if (holds_nul(json)) {
        refuse("file", std::string(batch_format::nul_rule));
    }
    // Counted before parsing, since jsoncpp goes one call deeper for each nested value. The
    // stricter count of exactly one comes at the end, after the checks with more precise messages.
    if (openings(json) > batch_format::set_openings_max) {
        refuse("file", "must hold one flat JSON object, not nested ones");
    }
    const std::optional<Json::Value> set = first_value(json);
    if (!set) {
        refuse("file", "is not valid JSON");
    }
    if (!set->isObject()) {
        refuse("file", "must hold one JSON object");
    }
    // Unknown names are looked for before any field is read, so a misspelt "key_ofset" is told by
    // that name and not as a missing key_offset.
    for (const std::string& member : set->getMemberNames()) {
        if (std::none_of(std::begin(batch_format::set_fields), std::end(batch_format::set_fields),
                         [&](const batch_format::field& field) { return field.name == member; })) {
            refuse(member, "is not a field of a parameter set (" + field_names() + ")");
        }
    }
    // Braces evaluate from left to right, so the ID is checked before the table. The zeros hold
    // the places of key_offset and password_length until the next two lines, which check the
    // length first.
    parameter_set checked{student_id(*set), key_table(*set), 0, 0};
    checked.password_length = whole_number(*set, "password_length", batch_format::password_length);
    checked.key_offset = whole_number(*set, "key_offset", batch_format::key_offset);
    // The password is a stretch of the table and must end inside it: 12 characters from offset 20
    // need a table of at least 32.
    if (checked.key_offset + checked.password_length > checked.key_table.size()) {
        refuse("key_offset",
               "key_offset + password_length must be at most the length of key_table (" +
                   std::to_string(checked.key_table.size()) + ")");
    }
    // The reader stops after the first value: a second set pasted after the
    // first would go unseen. No valid value holds a brace, so the object's
    // closing brace is the last one.
    const std::size_t object_end = json.rfind('}');
    // After a second object the last brace ends the text, so only the count of openings gives it
    // away. A stray word after a single object is caught by the search past the brace, which lets
    // blanks and line ends through.
    if (openings(json) != 1 || object_end == std::string_view::npos ||
        json.find_first_not_of(" \t\r\n", object_end + 1) != std::string_view::npos) {
        refuse("file", "must hold one JSON object and nothing after it");
    }
    return checked;
}
