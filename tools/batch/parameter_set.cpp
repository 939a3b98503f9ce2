/*
 * Builds and recognises the names of a batch's files and writes a set's JSON. The padding width
 * comes from the size of the whole batch, so the numbers in one batch line up and its names sort
 * in set order.
 */
#include "batch/parameter_set.h"

#include "batch_format.h"

#include <algorithm>

std::size_t set_number_width(std::size_t count) {
    return std::max(batch_format::set_number_width, std::to_string(count).size());
}

std::string set_number(std::size_t number, std::size_t width) {
    const std::string digits = std::to_string(number);
    // Set 7 in width 3 becomes "007". The min keeps the unsigned subtraction from wrapping when
    // the number is longer than the width: 1234 in width 3 stays "1234".
    return std::string(width - std::min(width, digits.size()), '0') + digits;
}

std::string set_file_name(std::size_t number, std::size_t count) {
    return set_number(number, set_number_width(count)) + ".json";
}

bool is_set_file_name(const std::string& name) {
    const std::size_t digits = name.find_first_not_of("0123456789");
    // Refuses ".json" (no digits), "12" (no extension) and "12.json.bak" (more after it).
    return digits != 0 && digits != std::string::npos && name.substr(digits) == ".json";
}

// Every value is digits or key characters, none of which JSON needs escaped.
std::string set_file_text(const parameter_set& set) {
    return "{\n"
           "  \"student_id\": \"" +
           set.student_id +
           "\",\n"
           "  \"key_table\": \"" +
           set.key_table +
           "\",\n"
           "  \"key_offset\": " +
           std::to_string(set.key_offset) +
           ",\n"
           "  \"password_length\": " +
           std::to_string(set.password_length) +
           "\n"
           "}\n";
}

std::string bundle_file_name(const std::string& number, const std::string& student_id) {
    return std::string(batch_format::program_prefix) + number + "_" + student_id + ".zip";
}
