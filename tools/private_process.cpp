#include "private_process.h"

#if defined(__unix__) || defined(__APPLE__)
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

void keep_process_private() {
    ::umask(S_IRWXG | S_IRWXO);
    // A write past the file-size limit then fails with EFBIG, and what was
    // half written is removed, instead of the process dying mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}
#else
void keep_process_private() {}
#endif
