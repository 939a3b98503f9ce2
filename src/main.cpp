#include "login_dialogue.h"
#include "standard_input.h"

#include <csignal>
#include <cstdio>

int main() {
#ifdef SIGPIPE
    // A reader that has gone must not end the run; the failed write is ignored.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    buffer_standard_input();
    return run_login_dialogue(stdin, stdout, this_build);
}
