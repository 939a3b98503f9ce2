#include "read_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string read_whole_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open() || fs::is_directory(file)) {
        throw unreadable(file + ": cannot be read: " +
                         (fs::exists(file) ? "not a readable file" : "no such file"));
    }
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure& error) {
        throw unreadable(file + ": cannot be read: " + error.code().message());
    }
}
