#include "password_check.h"

#include <cstring>

bool password_matches(const std::string& typed_word, const build_params& params) {
    const std::size_t length = std::strlen(typed_word.c_str());
    if (length != params.password_length) {
        return false;
    }
    // Compared in place: the password is never assembled as a text of its own.
    const char* const password = params.key_table + params.key_offset;
    for (std::size_t i = 0; i < length; ++i) {
        if (typed_word[i] != password[i]) {
            return false;
        }
    }
    return true;
}
