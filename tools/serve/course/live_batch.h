#pragma once

#include "batch/batch.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The student's own access code, read anew whenever the file changes, so
// that a renewed code takes effect while the server runs.
class access_code_book {
  public:
    explicit access_code_book(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::optional<std::string> code_of(const std::string& student_id);

  private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    bool read_ = false;
    std::filesystem::file_time_type changed_;
    std::map<std::string, std::string> codes_;
};

// The batch as it is now: read again when its folder changes, so that the
// students added (with `add`, then bundled) while the server runs sign in
// without a restart. A batch that cannot be read whole keeps the last one.
class live_batch {
  public:
    explicit live_batch(const batch& first)
        : current_(std::make_shared<const batch>(first)), changed_(changed(first.dir)) {}
    std::shared_ptr<const batch> now();

  private:
    static std::filesystem::file_time_type changed(const std::filesystem::path& dir);

    std::mutex mutex_;
    std::shared_ptr<const batch> current_;
    std::filesystem::file_time_type changed_;
};
