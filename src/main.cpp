#include "login_dialogue.h"

#include <csignal>
#include <cstdio>

int main() {
#ifdef SIGPIPE
    // A reader that has gone must not end the run; the failed write is ignored.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // A long word arrives in large reads; a console still hands over one line
    // at a time, and a pipe whatever it holds.
    std::setvbuf(stdin, nullptr, _IOFBF, std::size_t{1} << 16);
    return run_login_dialogue(stdin, stdout, this_build);
}
