#pragma once

// Keeps what this process holds to its owner: everything it creates is
// private whatever the caller's umask, and a crash or SIGQUIT writes no
// core file, which would hold every key table read so far.
void keep_process_private();
