#include "serve/log.h"

#include "course_time.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

namespace {

// A path as sent, with every byte that could break the line or a terminal
// written as %XX, and cut short: garbage from a client stays one line.
std::string printable(std::string_view path) {
    constexpr std::size_t longest = 200;
    std::string shown;
    for (const char c : path.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f && byte != '%') {
            shown += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            shown += escaped;
        }
    }
    return shown + (path.size() > longest ? "..." : "");
}

} // namespace

void log_line(std::string_view line) {
    static std::mutex one_at_a_time;
    // One write for the whole line: standard error flushes after each
    // output operation, and a request's line is written as it is answered.
    std::string whole(line);
    whole += '\n';
    const std::lock_guard<std::mutex> lock(one_at_a_time);
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
}

namespace {

// Requests logged, and left out, per client in the minute under way.
struct minute_of_requests {
    long long minute = -1;
    std::map<std::string, std::size_t> logged;
    std::map<std::string, std::size_t> left_out;
};

std::mutex minute_mutex;
minute_of_requests this_minute;

// Logs the count of each client's requests left out in the minute that has
// ended, and starts the next; under minute_mutex.
void end_minute() {
    for (const auto& [client, count] : this_minute.left_out) {
        log_line(utc_time(seconds_now()) + " " + std::to_string(count) + " more requests from " +
                 client + " left out of the log");
    }
    this_minute.logged.clear();
    this_minute.left_out.clear();
}

} // namespace

void log_left_out() {
    const std::lock_guard<std::mutex> lock(minute_mutex);
    end_minute();
}

void log_request(const std::string& client, std::string_view method, std::string_view path,
                 int status, std::chrono::steady_clock::duration took) {
    {
        const std::lock_guard<std::mutex> lock(minute_mutex);
        const long long minute = seconds_now() / 60;
        if (minute != this_minute.minute) {
            end_minute();
            this_minute.minute = minute;
        }
        if (++this_minute.logged[client] > requests_logged_per_minute) {
            ++this_minute.left_out[client];
            return;
        }
    }
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.1fms",
                  std::chrono::duration<double, std::milli>(took).count());
    log_line(utc_time(seconds_now()) + ' ' + printable(method) + ' ' + printable(path) + ' ' +
             std::to_string(status) + ' ' + milliseconds);
}

void log_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log_line(std::string("a request failed: ") + error.what());
    } catch (...) {
        log_line("a request failed, with an exception of no standard kind");
    }
}
