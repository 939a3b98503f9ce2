#pragma once

#include <cstddef>
#include <string_view>

// What a parameter set may hold. The configure step checks the same rules in
// its own spelling; a test keeps the two in step.
namespace set_rules {

// 0-9, A-Z but Y, a-z but w, and fourteen marks: none that JSON, CMake or
// C++ would read as syntax.
inline constexpr std::string_view key_characters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXZabcdefghijklmnopqrstuvxyz!#$%&()*+-=@^_";
static_assert(key_characters.size() == 74);

inline constexpr std::size_t student_id_digits = 8;

struct length_range {
    std::size_t low;
    std::size_t high;
};
inline constexpr length_range password_length{10, 19};
inline constexpr length_range key_table_length{78, 255};

} // namespace set_rules
