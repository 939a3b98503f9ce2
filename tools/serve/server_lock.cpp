/*
 * Holds an exclusive flock on a file in the batch folder, through a descriptor kept open as long
 * as the server_lock lives. note_address writes the address into that file; a refused constructor
 * and serving_address read it back. The file outlasts the lock, so its presence alone proves
 * nothing.
 */
#include "serve/server_lock.h"

#include "base/refusal.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

server_lock::server_lock(const fs::path& dir, std::string_view then) {
    const fs::path file = dir / server_lock_file;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw fs::filesystem_error("cannot be opened", file,
                                   std::error_code(errno, std::generic_category()));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return;
    }
    // A constructor that throws runs no destructor, so the descriptor is closed here, once the
    // holder's address is read.
    char address[256] = {};
    const ssize_t got = ::pread(fd_, address, sizeof address - 1, 0);
    ::close(fd_);
    const std::string running(address, got > 0 ? static_cast<std::size_t>(got) : 0);
    throw refusal(dir.string() + ": is served already, by the server at " +
                  (running.empty() ? std::string("an address it has not yet written") : running) +
                  "; stop that server (SIGINT or SIGTERM) before " + std::string(then));
}

server_lock::~server_lock() {
    ::close(fd_);
}

void server_lock::note_address(const std::string& address) {
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd_, address.data(), address.size(), 0);
    }
}
std::optional<std::string> serving_address(const fs::path& dir) {
    const fs::path file = dir / server_lock_file;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt; // no server ever held it
    }
    std::optional<std::string> noted;
    // Shared, so that two looks at once do not refuse each other. If it is granted, no server
    // holds the lock and an address still in the file is stale, so none is returned.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        char address[256] = {};
        const ssize_t got = ::pread(fd, address, sizeof address - 1, 0);
        noted = std::string(address, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd); // and with it the look's own lock
    return noted;
}
#else
std::optional<std::string> serving_address(const std::filesystem::path&) {
    return std::nullopt;
}
server_lock::server_lock(const std::filesystem::path&, std::string_view) {}
server_lock::~server_lock() {}
void server_lock::note_address(const std::string&) {}
#endif
