/*
 * Hands a range of an open file to a socket inside the Linux kernel, repeating calls that a signal
 * interrupted; elsewhere each call fails, which kernel_sends_files() tells beforehand.
 */
#include "serve/footing/kernel_send.h"

#if defined(__linux__)
#include <sys/sendfile.h>

#include <cerrno>

long long kernel_send(int socket, int file, std::uint64_t offset, std::size_t count) {
    auto at = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t sent = ::sendfile(socket, file, &at, count);
        if (sent > 0) {
            return sent;
        }
        if (sent == 0) {
            return -1; // the file ended before `count`: it grew shorter
        }
        // A full send buffer is no failure: 0 asks the caller to try again later.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool kernel_sends_files() {
    return true;
}
#else
long long kernel_send(int, int, std::uint64_t, std::size_t) {
    return -1;
}

bool kernel_sends_files() {
    return false;
}
#endif
