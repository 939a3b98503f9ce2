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
// An empty folder `dir` is taken: the batch folder takes its place. A
// failure or a stop signal removes the hidden folder, and nothing else.
// Throws refusal when `dir` is a symbolic link, or exists and is not an
// empty folder (either is left untouched); std::filesystem::filesystem_error
// when it cannot be written; interrupted on SIGINT, SIGTERM or SIGHUP.
void write_whole_folder(const std::filesystem::path& dir, const std::vector<folder_file>& files);

// Makes `file` hold `content`, or leaves it as it was: written and flushed
// beside it under a hidden name (0600), then renamed into place. Throws
// refusal naming `file`.
void write_whole_file(const std::filesystem::path& file, const std::string& content);
