/*
 * Holds one shared batch and swaps in a newly read one when the folder's modification time
 * differs. Callers keep the batch they were given, even after a swap.
 */
#include "serve/course/store/live_batch.h"

#include "serve/site/log.h"

#include <algorithm>

namespace fs = std::filesystem;

fs::file_time_type live_batch::changed(const fs::path& dir) {
    std::error_code failed;
    // A folder that cannot be read gives the library's minimum time instead of throwing, which
    // current sees as a change like another.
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

std::optional<numbered_set> live_batch::set_of(const std::string& student_id) {
    const std::shared_ptr<const batch> folder = current();
    const auto found =
        std::find_if(folder->sets.begin(), folder->sets.end(),
                     [&](const numbered_set& set) { return set.params.student_id == student_id; });
    // A copy, since the batch may be let go once this returns.
    return found == folder->sets.end() ? std::nullopt : std::optional<numbered_set>(*found);
}
