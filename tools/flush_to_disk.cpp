/*
 * Opens a file or folder read-only just to call fsync on it, and throws with the error of
 * whichever call failed.
 */
#include "flush_to_disk.h"

#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void flush_to_disk(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    // Saved before close, which may set errno itself and hide the first cause.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!flushed) {
        throw std::filesystem::filesystem_error("cannot flush to disk", file,
                                                std::error_code(error, std::generic_category()));
    }
}
#else
void flush_to_disk(const std::filesystem::path&) {}
#endif
