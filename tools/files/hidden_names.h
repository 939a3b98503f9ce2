#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

// A file or folder is written under a hidden name beside its own,
// ".NAME.incomplete-N", and renamed into place only when whole. A run that
// is stopped before it can remove one leaves it behind; a later run of the
// same kind removes it.

// A new hidden name beside `path`, for it while it is incomplete.
std::filesystem::path hidden_beside(const std::filesystem::path& path);

// The name that `entry` is hidden beside; none when it is no such name.
std::optional<std::string> hidden_for(const std::string& entry);

// Removes the entries of `dir` that `left_over` picks out among the hidden
// names, and tells of each on `notes`. The caller keeps other writers of
// that kind away meanwhile, with a folder_lock.
void remove_left_over(const std::filesystem::path& dir,
                      const std::function<bool(const std::filesystem::directory_entry&,
                                               const std::string& hidden_for)>& left_over,
                      std::ostream& notes);
