#pragma once

#include <cstdio>

// The two places where the C library's plain calls cost the long word its
// speed; each falls back on the standard call where the platform has no
// better one.

// The next byte of `in`, as std::getc gives it. Where the C library offers a
// form that takes no lock, that is used: the program has one thread, so the
// lock buys nothing, and a long word is read one byte at a time.
inline int next_byte(std::FILE* in) {
#if defined(_WIN32)
    return _getc_nolock(in);
#elif defined(__unix__) || defined(__APPLE__)
    return getc_unlocked(in);
#else
    return std::getc(in);
#endif
}

// Gives standard input a buffer of 64 KiB, so that a long word arrives in
// large reads (glibc ignores a size given without a buffer, and keeps 4 KiB).
// A Windows console keeps the C library's own reads.
void buffer_standard_input();
