#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The instructor signs in to the course server with a token kept in the
// batch folder, readable by its owner alone.
inline constexpr std::string_view instructor_token_file = "instructor_token.txt";

// The batch's token, drawn (256 bits from the kernel's random source) and
// written the first time. Throws refusal naming the file.
std::string instructor_token_of(const std::filesystem::path& dir);
