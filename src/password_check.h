#pragma once

#include "build_params.h"

#include <string_view>

// True when the typed word, taken as text up to its first NUL, is the stretch
// of params.key_table that holds the password. Reads no other byte of the table.
bool password_matches(std::string_view typed_word, const build_params& params);
