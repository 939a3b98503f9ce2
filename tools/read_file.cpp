/*
 * Reads a file whole as bytes and, for CSV, parses them, turning read and parse failures into
 * refusals that begin with the file's name.
 */
#include "read_file.h"

#include <filesystem>
#include <iterator>

namespace fs = std::filesystem;

std::ifstream open_for_reading(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // On some systems a folder opens as a stream and fails only when read, so it is turned away
    // here.
    if (!in.is_open() || fs::is_directory(file)) {
        throw unreadable(file + ": cannot be read: " +
                         (fs::exists(file) ? "not a readable file" : "no such file"));
    }
    return in;
}

std::string read_whole_file(const std::string& file) {
    std::ifstream in = open_for_reading(file);
    try {
        // The iterators read the stream buffer directly, so a read error it throws reaches the
        // handler below.
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure& error) {
        throw unreadable(file + ": cannot be read: " + error.code().message());
    }
}

std::vector<csv_record> read_csv_file(const std::string& file) {
    try {
        return read_csv_table(read_whole_file(file));
    } catch (const csv_error& error) {
        throw refusal(file + ": line " + std::to_string(error.line) + ": " + error.what());
    }
}
