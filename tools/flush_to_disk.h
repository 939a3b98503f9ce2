#pragma once

#include <filesystem>

// Asks the system to put a file or folder, as written so far, on the disk
// before going on: a batch renamed into place must survive a power cut whole.
// Throws std::filesystem::filesystem_error. Does nothing where the platform
// offers no such call.
void flush_to_disk(const std::filesystem::path& file);
