#pragma once

#include "serve/footing/footing.h"
#include "serve/served_course.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

// The course server in this process: the footing, with bounds a test sets
// small, on a thread of its own, serving a batch's course with the
// settings (and so the limits) a test gives, or a test's own site, on
// 127.0.0.1 on a free port. Its log, which goes to standard error, is kept
// for the test to read. One at a time: its stop is a SIGTERM to this
// process.
class footing_in_process {
  public:
    footing_in_process(const std::filesystem::path& batch, const footing_bounds& bounds,
                       const course_settings& course = {});
    // `what` answers GET /health with 200: the footing is asked that once it runs.
    footing_in_process(site what, const footing_bounds& bounds);
    footing_in_process(const footing_in_process&) = delete;
    footing_in_process& operator=(const footing_in_process&) = delete;
    ~footing_in_process();

    // "http://127.0.0.1:PORT"; empty if it did not start.
    const std::string& address() const {
        return address_;
    }
    int port() const;
    std::unique_ptr<httplib::Client> client_from(const std::string& address) const;
    // A client from 127.0.0.1, as course_server's.
    std::unique_ptr<httplib::Client> client() const {
        return client_from("127.0.0.1");
    }
    // Whether its log comes to hold `text`, within ends_promptly.
    bool logs(const std::string& text) const;
    std::string log() const;
    // Sends SIGTERM, the footing's stop; whether it returns within `limit`.
    bool stops_within(std::chrono::milliseconds limit);

  private:
    void start(const footing_bounds& bounds);

    // Standard error's lines, kept whole whatever thread writes them.
    class kept_log : public std::streambuf {
      public:
        std::string text() const;

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;

      private:
        mutable std::mutex mutex_;
        std::string text_;
    };

    kept_log log_;
    std::streambuf* standard_error_;
    std::unique_ptr<served_course> served_; // none for a test's own site
    site site_;
    std::string address_;
    std::future<void> ended_;
    std::thread thread_;
    bool stopped_ = false;
};
