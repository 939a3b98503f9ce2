/*
 * Tells what a file is before a backup is written over it or read from it. contents_of opens the
 * file, makes sure it is the one the caller looked at, and judges it by its first 72 bytes;
 * kind_of names, for a refusal, what is not a regular file. Both work from the caller's stat
 * result and keep no state.
 */
#include "commands/backup_file.h"

#include "base/refusal.h"
#include "serve/course/store/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

sqlite_contents contents_of(const std::string& file, const struct stat& looked_at,
                            const std::string& next_step) {
    // O_NONBLOCK keeps open from waiting for a writer if the file has become a pipe, and
    // O_NOFOLLOW makes it fail on a link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw refusal(file + ": cannot be read (" + std::strerror(errno) +
                      "), so it cannot be told for a backup" + next_step);
    }
    struct stat opened {};
    unsigned char header[72] = {};
    ssize_t got = 0;
    // When this fails, `got` stays 0 and the file counts as no database, as does one shorter than
    // 72 bytes.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == looked_at.st_dev &&
        opened.st_ino == looked_at.st_ino) {
        got = ::pread(fd, header, sizeof header, 0);
    }
    ::close(fd);
    static constexpr char magic[] = "SQLite format 3"; // with its NUL, 16 bytes
    if (got != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, magic, sizeof magic) != 0) {
        return sqlite_contents::no_database;
    }
    // Big-endian: bytes 0, 0, 1, 2 give 258.
    const std::uint32_t id = std::uint32_t{header[68]} << 24 | std::uint32_t{header[69]} << 16 |
                             std::uint32_t{header[70]} << 8 | header[71];
    return id == static_cast<std::uint32_t>(course_backup_application_id)
               ? sqlite_contents::own_backup
               : sqlite_contents::other_database;
}

std::string kind_of(const struct stat& found) {
    if (S_ISREG(found.st_mode)) {
        return "";
    }
    return S_ISDIR(found.st_mode)                             ? "a folder"
           : S_ISFIFO(found.st_mode)                          ? "a named pipe"
           : S_ISSOCK(found.st_mode)                          ? "a socket"
           : S_ISCHR(found.st_mode) || S_ISBLK(found.st_mode) ? "a device"
           : S_ISLNK(found.st_mode)                           ? "a symbolic link"
                                                              : "no regular file";
}
