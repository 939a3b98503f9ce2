/*
 * Serves every client from one epoll loop on a loopback port. main formats the response header
 * once, then appends each readable client's bytes to that connection's row of pending, cuts off
 * every request that is complete up to its blank line, and has answer send header and file. The
 * rows are indexed by file descriptor, so they need no lookup. The macro must precede the first
 * include, because glibc declares memmem only with it.
 */
#define _GNU_SOURCE
/* The floor for the course server: one file over keep-alive HTTP/1.1, as
   fast as one thread with epoll and sendfile allows. Every request on a
   connection, whatever it asks, is answered with the file; nothing is
   checked. Prints the port it listens on, then serves until killed.
     serve_file FILE */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define MOST_CONNECTIONS 65536

static char pending[MOST_CONNECTIONS][4096]; /* a request's bytes read so far */
static size_t pending_size[MOST_CONNECTIONS];

static int answer(int client, int file, const char* header, size_t header_size, off_t size) {
    /* MSG_MORE holds the header back so that it can share a segment with the file's first bytes. */
    if (send(client, header, header_size, MSG_MORE) != (ssize_t)header_size) {
        return -1;
    }
    /* sendfile advances this offset and leaves the file's own position alone, so one open
       descriptor serves every answer from the start. */
    off_t offset = 0;
    while (offset < size) {
        if (sendfile(client, file, &offset, (size_t)(size - offset)) <= 0) {
            if (errno == EAGAIN) {
                continue; /* a floor may spin */
            }
            return -1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: serve_file FILE\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN); /* a client that leaves mid-answer ends its connection only */
    int file = open(argv[1], O_RDONLY);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) {
        perror(argv[1]);
        return 1;
    }
    char header[256];
    int header_size = snprintf(header, sizeof header,
                               "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                               "Content-Length: %lld\r\n\r\n",
                               (long long)status.st_size);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    /* The port is left zero, so the system picks a free one; getsockname then reads it back into
       address. */
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("listen");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    /* The loop below never ends, so without a flush a port written to a pipe would stay in the
       buffer. */
    fflush(stdout);

    int events = epoll_create1(0);
    struct epoll_event event = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(events, EPOLL_CTL_ADD, listener, &event);
    struct epoll_event ready[256];
    for (;;) {
        int count = epoll_wait(events, ready, 256, -1);
        for (int i = 0; i < count; ++i) {
            int fd = ready[i].data.fd;
            if (fd == listener) {
                int client = accept(listener, NULL, NULL);
                if (client < 0 || client >= MOST_CONNECTIONS) {
                    close(client);
                    continue;
                }
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                /* Descriptor numbers are reused, so bytes left by an earlier connection must be
                   forgotten. */
                pending_size[client] = 0;
                struct epoll_event added = {.events = EPOLLIN, .data.fd = client};
                epoll_ctl(events, EPOLL_CTL_ADD, client, &added);
                continue;
            }
            ssize_t got = recv(fd, pending[fd] + pending_size[fd],
                               sizeof pending[fd] - pending_size[fd], 0);
            if (got <= 0) {
                close(fd);
                continue;
            }
            pending_size[fd] += (size_t)got;
            /* One read may complete several pipelined requests, and each gets its own answer. A
               rest without a blank line waits for later bytes. */
            for (;;) {
                char* end = memmem(pending[fd], pending_size[fd], "\r\n\r\n", 4);
                if (end == NULL) {
                    break;
                }
                size_t used = (size_t)(end + 4 - pending[fd]);
                memmove(pending[fd], end + 4, pending_size[fd] - used);
                pending_size[fd] -= used;
                if (answer(fd, file, header, (size_t)header_size, status.st_size) != 0) {
                    close(fd);
                    break;
                }
            }
            /* A full row without a complete request leaves no room to read into, so the connection
               ends. A row whose answer failed has just lost at least four bytes, so it is not
               closed twice. */
            if (pending_size[fd] == sizeof pending[fd]) {
                close(fd);
            }
        }
    }
}
