#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Files and folders that hold a batch are private from the call that makes
// them: there is no moment in which another user of the machine may open
// one. Each throws std::filesystem::filesystem_error naming the path.

// Makes the folder `dir`, readable by its owner alone (0700); false when
// something of that name is there already.
bool make_private_folder(const std::filesystem::path& dir);

// Writes `content` into `file`, a new file readable by its owner alone
// (0600), and flushes it to disk. Fails when anything of that name is there
// already, a symbolic link included: nothing is ever written through one.
void write_private_file(const std::filesystem::path& file, std::string_view content);

// Asks the system to put a file or folder, as written so far, on the disk
// before going on: a batch renamed into place must survive a power cut whole.
void flush_to_disk(const std::filesystem::path& file);

// An exclusive lock on the folder `dir`, held while the value lives, so that
// a run can tell a half-made folder whose writer is gone from one still
// being written. Empty when another process holds it (or, without the POSIX
// calls, always: nothing is then taken for left over).
class folder_lock {
  public:
    static std::optional<folder_lock> try_lock(const std::filesystem::path& dir);
    folder_lock(folder_lock&& other) noexcept;
    folder_lock& operator=(folder_lock&&) = delete;
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    ~folder_lock();

  private:
    explicit folder_lock(int fd) : fd_(fd) {}
    int fd_;
};
