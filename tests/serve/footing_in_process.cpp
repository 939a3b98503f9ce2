#include "footing_in_process.h"

#include "batch/batch.h"
#include "child_process.h"
#include "course_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

footing_in_process::footing_in_process(const std::filesystem::path& batch,
                                       const footing_bounds& bounds, const course_settings& course)
    : standard_error_(std::cerr.rdbuf(&log_)),
      served_(std::make_unique<served_course>(
          read_whole_batch(batch), false, course, "", [](const outbound_request&) {
              return outbound_answer{0, {}, {}, "no LMS in this test", {}};
          })) {
    served_course& served = *served_;
    site_.resolve = [&served](const http_request& head) { return served.resolve(head); };
    site_.refuse = [&served](int status) { return served.refusal_page(status); };
    start(bounds);
}

footing_in_process::footing_in_process(site what, const footing_bounds& bounds)
    : standard_error_(std::cerr.rdbuf(&log_)), site_(std::move(what)) {
    start(bounds);
}

void footing_in_process::start(const footing_bounds& bounds) {
    const auto listening = std::make_shared<std::promise<std::string>>();
    std::future<std::string> address = listening->get_future();
    site_.listening = [listening](const std::string& at) { listening->set_value(at); };
    footing_settings settings;
    settings.port = 0;
    settings.bounds = bounds;
    std::packaged_task<void()> serving(
        [this, settings] { serve_until_stopped(settings, site_, [] {}); });
    ended_ = serving.get_future();
    thread_ = std::thread(std::move(serving));
    const auto deadline = std::chrono::steady_clock::now() + ends_promptly;
    while (address.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
            std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the footing did not listen:\n" << log();
            return;
        }
    }
    address_ = address.get();
    // Answered once it runs, and so once it takes SIGTERM as its stop.
    const httplib::Result answered = client_from("127.0.0.1")->Get("/health");
    EXPECT_TRUE(answered && answered->status == 200) << log();
}

footing_in_process::~footing_in_process() {
    if (!stopped_ && thread_.joinable()) {
        stops_within(ends_promptly);
    }
    if (thread_.joinable()) {
        thread_.join(); // ends within its grace
    }
    std::cerr.rdbuf(standard_error_);
}

int footing_in_process::port() const {
    return address_.empty() ? 0 : std::stoi(address_.substr(address_.rfind(':') + 1));
}

std::unique_ptr<httplib::Client> footing_in_process::client_from(const std::string& from) const {
    return client_at(address_, from);
}

bool footing_in_process::logs(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + ends_promptly;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string footing_in_process::log() const {
    return log_.text();
}

bool footing_in_process::stops_within(std::chrono::milliseconds limit) {
    if (!thread_.joinable() || stopped_) {
        return true;
    }
    stopped_ = true;
    std::raise(SIGTERM);
    if (ended_.wait_for(limit) != std::future_status::ready) {
        return false;
    }
    thread_.join();
    ended_.get(); // a failure of the footing, thrown here
    return true;
}

std::string footing_in_process::kept_log::text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

footing_in_process::kept_log::int_type footing_in_process::kept_log::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const std::lock_guard<std::mutex> lock(mutex_);
        text_ += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
}

std::streamsize footing_in_process::kept_log::xsputn(const char* bytes, std::streamsize count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.append(bytes, static_cast<std::size_t>(count));
    return count;
}
