#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

// Texts as a protocol or a spreadsheet compares them.

// ASCII letters in lower case, every other byte as it is: for names a
// protocol compares without case (headers, hosts, e-mail addresses).
inline std::string lower_case(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// `text` without the spaces and tabs around it, as a spreadsheet shows a
// field and as a header's value is read.
inline std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return "";
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}
