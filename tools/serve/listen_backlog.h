#pragma once

// cpp-httplib listens with a backlog of 5 connections, fixed when it was
// built: 200 students connecting at once then wait for the kernel to retry
// their handshakes, a second or more each (measured: a sign-in's p50 was
// 1.2 s). This lets the socket it listens on hold as many as the system
// allows. Without the POSIX calls, it does nothing.
class listen_backlog {
  public:
    // The listening socket, as the server makes it, before it is bound.
    void remember(int socket) {
        socket_ = socket;
    }
    // Once the server listens on it: the deepest queue the system allows.
    void deepen() const;

  private:
    int socket_ = -1;
};
