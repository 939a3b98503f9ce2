#pragma once

// Whether the peer of the connected socket `socket` has closed or reset it,
// by what the kernel holds for it, without waiting: a handshake whose client
// has left is owed no arithmetic. False where the system cannot tell.
bool client_left(int socket);
