#pragma once

#include <cstddef>

// Each connection holds a file descriptor, and the usual soft limit of 1024
// would refuse a class's browsers long before the bounds' connections. Raises
// the process's soft limit to its hard one and returns it; without the POSIX
// calls, returns `otherwise`.
std::size_t raise_open_file_limit(std::size_t otherwise);
