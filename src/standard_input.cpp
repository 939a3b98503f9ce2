/*
 * Hands stdin a static buffer, which must outlive every later read; main calls this before the
 * first one.
 */
#include "standard_input.h"

#if defined(_WIN32)
#include <io.h>
#endif

namespace {

bool is_windows_console(std::FILE* in) {
#if defined(_WIN32)
    return _isatty(_fileno(in)) != 0;
#else
    (void)in;
    return false;
#endif
}

} // namespace

void buffer_standard_input() {
    static char buffer[std::size_t{1} << 16];
    if (!is_windows_console(stdin)) {
        std::setvbuf(stdin, buffer, _IOFBF, sizeof buffer);
    }
}
