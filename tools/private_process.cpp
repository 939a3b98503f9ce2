/*
 * On Unix, masks group and other permissions and zeroes both core-size limits; elsewhere does
 * nothing.
 */
#include "private_process.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <sys/stat.h>

void keep_process_private() {
    ::umask(S_IRWXG | S_IRWXO);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}
#else
void keep_process_private() {}
#endif
