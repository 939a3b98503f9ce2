#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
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
// failure or a stop signal removes the hidden folder, and nothing else;
// when the rename cannot be flushed to disk, it is undone. Hidden folders
// beside `dir` that a stopped run left (none holds their lock) are removed
// first, each told on `notes`.
// Throws refusal when `dir` is a symbolic link, or exists and is not an
// empty folder (either is left untouched); std::filesystem::filesystem_error
// when it cannot be written; interrupted on SIGINT, SIGTERM or SIGHUP.
void write_whole_folder(const std::filesystem::path& dir, const std::vector<folder_file>& files,
                        std::ostream& notes);

// Makes `file` hold `content`, or leaves it as it was: written and flushed
// beside it under a hidden name (0600), then renamed into place; when that
// rename cannot be flushed to disk, the file it replaced is put back.
// Hidden files that a stopped write of `file` left beside it are removed
// first, each told on `notes`. Throws refusal naming `file`.
void write_whole_file(const std::filesystem::path& file, const std::string& content,
                      std::ostream& notes);

// A file as it was before a command writes it, put back when the rest of
// the command fails: a refused run changes nothing.
class file_before {
  public:
    explicit file_before(std::filesystem::path file);
    // Writes the file back whole as it was, or removes it if there was none.
    void put_back() const;

  private:
    std::filesystem::path file_;
    std::optional<std::string> content_;
};

// Adds `added` to the folder `dir`, and `replaced` in place of the file of
// its name, all or none: each is written and flushed beside under a hidden
// name first (0600); then the added files are linked into place, never over
// a file of the same name, and `replaced` is renamed over its file last. A
// failure or a stop signal before that rename removes what was placed and
// written, and nothing else; so does a failure to flush the folder after
// it, which also puts the replaced file back. Throws refusal naming the
// file, and interrupted on SIGINT, SIGTERM or SIGHUP.
void add_to_folder(const std::filesystem::path& dir, const std::vector<folder_file>& added,
                   const std::optional<folder_file>& replaced);
