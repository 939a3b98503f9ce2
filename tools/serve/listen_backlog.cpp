/*
 * Calls listen() again on a listening socket, which only changes its backlog; -1 means none was
 * remembered.
 */
#include "serve/listen_backlog.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/socket.h>

void listen_backlog::deepen() const {
    if (socket_ >= 0) {
        ::listen(socket_, SOMAXCONN);
    }
}
#else
void listen_backlog::deepen() const {}
#endif
