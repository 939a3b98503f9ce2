/*
 * Asks Linux for the size of a socket's send queue; a failed query counts as 0, as on other
 * systems.
 */
#include "serve/footing/unsent_bytes.h"

#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>

std::size_t unsent_bytes(int socket) {
    int unsent = 0;
    return ::ioctl(socket, SIOCOUTQ, &unsent) == 0 && unsent > 0 ? static_cast<std::size_t>(unsent)
                                                                 : 0;
}
#else
std::size_t unsent_bytes(int) {
    return 0;
}
#endif
