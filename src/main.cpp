#include "login_dialogue.h"

#include <csignal>
#include <iostream>

int main() {
#ifdef SIGPIPE
    // A reader that has gone must not end the run; the failed write is ignored.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return run_login_dialogue(std::cin, std::cout, this_build);
}
