#pragma once

#include <filesystem>
#include <map>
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
