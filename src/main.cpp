#include "login_dialogue.h"
#include "standard_input.h"

#include <csignal>
#include <cstdio>

int main() {
#ifdef SIGPIPE
    // A reader that has gone must not end the run; the failed write is ignored.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    static char block[std::size_t{1} << 16];
    byte_input input(stdin, block, sizeof block);
    return run_login_dialogue(input, stdout, this_build);
}
