#include "password_check.h"

bool password_matches(std::string_view typed_word, const build_params& params) {
    const std::string_view text = typed_word.substr(0, typed_word.find('\0'));
    if (text.size() != params.password_length) {
        return false;
    }
    // Compared in place: the password is never assembled as a text of its own.
    const char* const password = params.key_table + params.key_offset;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != password[i]) {
            return false;
        }
    }
    return true;
}
