#pragma once

#include <string>
#include <sys/stat.h>

// What a file given to backup or restore is, told from its SQLite header
// alone: it starts with "SQLite format 3" and a NUL, and bytes 68 to 71 are
// the application ID, which backup sets in each backup it makes.
enum class sqlite_contents { own_backup, other_database, no_database };

// The contents of `file`, a regular file when `looked_at` was taken: read
// without blocking or following a link, and only if it is still that file
// (it may have been swapped for a pipe or a link since). Throws refusal
// naming the file when it cannot be opened; `next_step` ends that line.
sqlite_contents contents_of(const std::string& file, const struct stat& looked_at,
                            const std::string& next_step);

// What `found` is when it is no regular file ("a folder", "a named pipe",
// "a socket", "a device"), for a refusal; empty for a regular file.
std::string kind_of(const struct stat& found);
