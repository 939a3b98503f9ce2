/*
 * Opens files and reads them whole or as CSV, turning each failure it catches into an exception
 * whose text starts with the file's name. read_csv_file builds on read_whole_file, which builds on
 * open_for_reading.
 */
#include "files/read_file.h"

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

std::ifstream open_for_reading(const std::string& file) {
    const auto cannot_be_read = [&](const std::string& why) {
        return unreadable(file + ": cannot be read: " + why);
    };
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error) {
        throw cannot_be_read(error.message());
    }
    // Asked first because on POSIX systems a stream may open a folder without complaint and fail
    // only at the first read.
    if (fs::is_directory(status)) {
        throw cannot_be_read("is a folder");
    }
    // A stream gives no cause when it fails to open, so errno is cleared first: a value left by an
    // earlier call would otherwise be reported as the reason.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        throw cannot_be_read(errno != 0 ? std::generic_category().message(errno)
                                        : "cannot be opened");
    }
    return in;
}

std::string read_whole_file(const std::string& file) {
    std::ifstream in = open_for_reading(file);
    try {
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
