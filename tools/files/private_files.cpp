/*
 * Makes folders and files that only their owner may use, flushes files to disk and holds a lock on
 * a folder for as long as a folder_lock lives. The POSIX branch sets permissions in the creating
 * call itself; the other uses the standard library and never grants a lock.
 */
#include "files/private_files.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool make_private_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), S_IRWXU) == 0) {
        return true;
    }
    // The name is taken, perhaps by something that is not a folder; its permissions are left
    // alone.
    if (errno == EEXIST) {
        return false;
    }
    fail("cannot be made", dir, errno);
}

void write_private_file(const fs::path& file, std::string_view content) {
    // O_EXCL makes an existing name, even a symbolic link, an error, so nothing is overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        fail("cannot be made", file, errno);
    }
    int error = 0;
    for (std::size_t written = 0; written < content.size() && error == 0;) {
        // write may take only part of the content, or be interrupted before any; both continue
        // from written.
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // Closed on failure too, but the first error is the one reported.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        fail("cannot be written", file, error);
    }
}

void flush_to_disk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!flushed) {
        fail("cannot be flushed to disk", file, error);
    }
}
std::optional<folder_lock> folder_lock::try_lock(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // LOCK_NB returns at once when another holds the lock; the caller gets none, just as when the
    // folder cannot be opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return folder_lock(fd);
}

folder_lock::folder_lock(folder_lock&& other) noexcept : fd_(other.fd_) {
    // Leaves one owner of the descriptor; otherwise the moved-from object would close it and drop
    // the lock.
    other.fd_ = -1;
}

folder_lock::~folder_lock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}
#else
#include <fstream>

std::optional<folder_lock> folder_lock::try_lock(const fs::path&) {
    return std::nullopt;
}

folder_lock::folder_lock(folder_lock&& other) noexcept : fd_(other.fd_) {}

folder_lock::~folder_lock() = default;

// Without the POSIX calls, the permissions follow creation as closely as
// the standard library allows.
bool make_private_folder(const fs::path& dir) {
    if (!fs::create_directory(dir)) {
        return false;
    }
    fs::permissions(dir, fs::perms::owner_all);
    return true;
}

void write_private_file(const fs::path& file, std::string_view content) {
    // symlink_status looks at the link itself, so a dangling one counts as existing.
    if (fs::exists(fs::symlink_status(file))) {
        fail("cannot be made", file, EEXIST);
    }
    std::ofstream out(file, std::ios::binary);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checked after close, so a failure in the final flush is seen too.
    if (!out) {
        fail("cannot be written", file, EIO);
    }
}

void flush_to_disk(const fs::path&) {}
#endif
