#pragma once

#include <cstddef>

// The bytes written to the connected socket `socket` that its peer has not
// yet acknowledged. A client that asks for a bundle and never reads it
// leaves them in the kernel, which keeps them after the socket is closed
// (seen: 335 such sockets from one address holding 295 MB): the footing
// waits for them within the answer's deadline, and resets a connection
// that still holds some. 0 where the system cannot tell.
std::size_t unsent_bytes(int socket);
