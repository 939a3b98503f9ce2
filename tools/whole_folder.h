#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct folder_file {
    std::string name;
    std::string content;
};

// Makes `dir` hold exactly `files`, readable by its owner alone (0700, files
// 0600), or leaves it as it was: the files are written and flushed to disk in
// a hidden folder beside it, which is renamed into place only when whole.
// A failure or a stop signal removes that folder, and nothing else.
// Throws refusal when `dir` exists and is not empty (it is left untouched)
// or cannot be written, and interrupted on SIGINT, SIGTERM or SIGHUP.
void write_whole_folder(const std::filesystem::path& dir, const std::vector<folder_file>& files);

// Makes `file` hold `content`, or leaves it as it was: written and flushed
// beside it under a hidden name, then renamed into place. Throws refusal.
void write_whole_file(const std::filesystem::path& file, const std::string& content);
