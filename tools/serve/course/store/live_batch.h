#pragma once

#include "batch/batch.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The batch as it is now: read again when its folder changes, so that the
// students added (with `add`, then bundled) while the server runs sign in
// without a restart. A batch that cannot be read whole keeps the last one.
class live_batch {
  public:
    explicit live_batch(const batch& first)
        : current_(std::make_shared<const batch>(first)), changed_(changed(first.dir)) {}
    std::shared_ptr<const batch> current();
    // The set of `student_id` in the batch as it is now, if they are in it.
    std::optional<numbered_set> set_of(const std::string& student_id);

  private:
    static std::filesystem::file_time_type changed(const std::filesystem::path& dir);

    std::mutex mutex_;
    std::shared_ptr<const batch> current_;
    std::filesystem::file_time_type changed_;
};
