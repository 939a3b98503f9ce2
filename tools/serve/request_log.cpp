#include "serve/request_log.h"

#include "serve/course_database.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

namespace {

using request_clock = std::chrono::steady_clock;
// Each request is answered on one thread, from routing to the log line.
thread_local std::optional<request_clock::time_point> started;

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
    const std::lock_guard<std::mutex> lock(one_at_a_time);
    std::cerr << line << '\n' << std::flush;
}

void log_each_request(httplib::Server& server) {
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        started = request_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::string took = "-";
        if (started) {
            const std::chrono::duration<double, std::milli> duration =
                request_clock::now() - *started;
            char text[32];
            std::snprintf(text, sizeof text, "%.1fms", duration.count());
            took = text;
            started.reset();
        }
        log_line(utc_now() + ' ' + printable(request.method) + ' ' + printable(request.path) + ' ' +
                 std::to_string(response.status) + ' ' + took);
    });
}

void log_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log_line(std::string("a request failed: ") + error.what());
    } catch (...) {
        log_line("a request failed");
    }
}
