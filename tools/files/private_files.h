#pragma once

#include <filesystem>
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
