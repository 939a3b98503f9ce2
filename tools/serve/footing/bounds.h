#pragma once

#include <chrono>
#include <cstddef>

// Every bound of the footing, on connections and requests, each beside the
// attack it answers. They are settings, these their values: a test sets them
// small rather than wait them out.
struct footing_bounds {
    // A request line and headers streamed without end: 431 past this, and the
    // connection closes. Browsers send under 2 KiB.
    std::size_t header_block = 16 * 1024;
    // A body streamed without end, with a Content-Length or chunked alike: 413
    // past its route's bound (the body_limit the site resolves a request to: a
    // form's is 8 KiB), and never past this, the largest body the footing reads
    // for any route; the site's bound for each is lower or equal (server.cpp
    // checks the largest of the course server's at compile time).
    std::size_t largest_body = 32 * 1024;
    // What one connection may hold unparsed: a header block and a body.
    std::size_t read_buffer() const {
        return header_block + largest_body + 4096;
    }

    // A client that trickles a request a byte at a time: the whole request,
    // from its first byte to its last, within this.
    std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
    // A connection that sends nothing, before its first request or between two.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
    // A client that reads an answer a byte at a time, or not at all.
    std::chrono::milliseconds answer_deadline = std::chrono::seconds(60);
    // A TLS handshake that never finishes.
    std::chrono::milliseconds handshake_deadline = std::chrono::seconds(10);
    // One connection kept open forever by requests that never stop.
    std::size_t requests_per_connection = 1000;
    // After an answer that ends the connection while its client may still be
    // sending (a body refused by its length, a request past a bound), what
    // comes is read and thrown away before the close, as nginx lingers:
    // closed at once over unread bytes, the kernel answers them with a reset,
    // and a proxy still sending the body loses the answer and tells its
    // client 502. At most this many bytes, within this time, and no longer
    // than a pause of this without a byte.
    std::size_t linger_bytes = 1024 * 1024;
    std::chrono::milliseconds linger_time = std::chrono::seconds(5);
    std::chrono::milliseconds linger_pause = std::chrono::seconds(1);

    // Connections held open from one address: one student's browser opens six;
    // a host that opens hundreds to starve the others keeps only these. A
    // reverse proxy on this machine (127.0.0.1 or ::1) speaks for the whole class
    // and is bounded by the total alone.
    std::size_t connections_per_address = 48;
    // Connections in all: a class of hundreds, each with a browser's few, and
    // room to spare; the open-file limit is raised to hold them.
    std::size_t connections = 8192;

    // TLS handshakes started from one address in a window: a browser opens a
    // few connections and keeps them; a host that opens and drops them to make
    // the server do a handshake's arithmetic each time gets no more.
    std::size_t handshakes_per_address = 100;
    std::chrono::milliseconds handshake_window = std::chrono::seconds(10);
    // Threads that serve the TLS connections, handshakes and all, beside the one
    // that serves the plain ones: a flood of handshakes does not hold that one up.
    std::size_t tls_threads = 2;
    // Handshakes whose arithmetic (a signature, with an RSA key of 3072 bits a
    // few milliseconds) those threads are given at once: a host that starts
    // hundreds, and drops them, queues them for itself alone. The others wait
    // their turn, the address with the fewest under way first, their
    // ClientHello already read, so that a student's waits behind a few, not
    // behind the flood.
    std::size_t handshakes_at_once = 2 * 2;

    // Threads that answer requests: a hand-in waits there for its flush to the
    // disk, never the thread that reads and writes every connection.
    std::size_t answering_threads = 64;
    // A body made while it is sent (the record of a whole term, say): its
    // maker waits while this much of it waits to be sent, so that what it
    // holds, and the time to its first byte, do not grow with the body.
    std::size_t made_body_held = 64 * 1024;

    // After SIGINT or SIGTERM: the requests under way are answered, then the
    // server ends, whatever its clients do, at the latest after this.
    std::chrono::milliseconds stop_grace = std::chrono::seconds(8);
};

namespace bounds {

// A request the server sends to an LMS (its keys, a token, a score): the
// whole exchange within this, the lookup of its name included, and an
// answer of at most this many bytes.
inline constexpr std::chrono::seconds outbound_deadline{15};
inline constexpr std::size_t outbound_body = 1024 * 1024;

} // namespace bounds
