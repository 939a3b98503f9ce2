#include "serve/course/store/live_batch.h"

#include "serve/site/log.h"

namespace fs = std::filesystem;

fs::file_time_type live_batch::changed(const fs::path& dir) {
    std::error_code failed;
    return fs::last_write_time(dir, failed);
}

std::shared_ptr<const batch> live_batch::current() {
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
