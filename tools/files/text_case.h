#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

// ASCII letters in lower case, every other byte as it is: for names a
// protocol compares without case (headers, hosts, e-mail addresses).
inline std::string lower_case(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}
