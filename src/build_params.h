#pragma once

#include <cstddef>

// Everything that differs between two programs. Each program is linked
// with one generated unit that defines `this_build`; nothing varies at run time.
struct build_params {
    const char* student_id; // 8 decimal digits, shown in the greeting
    const char* key_table;  // never shown; the password is a stretch of it
    std::size_t key_offset; // where the password begins in key_table
    std::size_t password_length;
};

extern const build_params this_build;
