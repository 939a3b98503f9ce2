/*
 * Peeks at one byte without taking it: zero means closed, and an error other than would-block or
 * interrupted means gone.
 */
#include "serve/footing/client_left.h"

#include <sys/socket.h>

#include <cerrno>

bool client_left(int socket) {
    char byte = 0;
    const auto peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}
