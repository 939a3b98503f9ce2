/*
 * Answers from copies in memory, and reads the access codes or the batch from disk again when the
 * modification time differs from the one last seen. Each class guards its copy with its own mutex.
 * A caller keeps the batch it was given through a shared pointer, even after a newer one replaces
 * it.
 */
#include "serve/course/live_batch.h"

#include "batch/access_codes.h"
#include "serve/log.h"

namespace fs = std::filesystem;

std::optional<std::string> access_code_book::code_of(const std::string& student_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::error_code failed;
    const fs::file_time_type changed = fs::last_write_time(dir_ / access_codes_file, failed);
    // If the time cannot be read, the codes already held go on answering.
    if (!failed && (!read_ || changed != changed_)) {
        codes_ = kept_access_codes(dir_);
        changed_ = changed;
        read_ = true;
    }
    const auto found = codes_.find(student_id);
    return found == codes_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

fs::file_time_type live_batch::changed(const fs::path& dir) {
    std::error_code failed;
    return fs::last_write_time(dir, failed);
}

std::shared_ptr<const batch> live_batch::now() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const fs::file_time_type now_changed = changed(current_->dir);
    if (now_changed != changed_) {
        changed_ = now_changed; // tried once a change, whatever comes of it
        try {
            current_ = std::make_shared<const batch>(read_whole_batch(current_->dir));
        } catch (const std::exception& error) {
            log_line(std::string("the batch changed, and is served as it was: ") + error.what());
        }
    }
    return current_;
}
