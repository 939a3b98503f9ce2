/*
 * Looks codes up in a map in memory, checking the file's time on each call and reading the file
 * again when it differs.
 */
#include "serve/course/store/access_code_book.h"

#include "batch/access_codes.h"

namespace fs = std::filesystem;

std::optional<std::string> access_code_book::code_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::error_code failed;
    // Taken before the read, so a write in between leaves an older time here and the next call
    // reads again. If it cannot be had, the codes last read still answer.
    const fs::file_time_type changed = fs::last_write_time(dir_ / access_codes_file, failed);
    if (!failed && (!read_ || changed != changed_)) {
        codes_ = kept_access_codes(dir_);
        changed_ = changed;
        read_ = true;
    }
    const auto found = codes_.find(student_id);
    return found == codes_.end() ? std::nullopt : std::optional<std::string>(found->second);
}
