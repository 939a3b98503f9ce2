#pragma once

#include <chrono>
#include <exception>
#include <string_view>

// The course server's log on standard error, one whole line at a time
// whatever thread writes it. No line holds a code, an answer, a token or a
// cookie: a request is logged by its method and path alone.
void log_line(std::string_view line);

// One request answered: the time (UTC), the method, the path, the status and
// how long it took.
void log_request(std::string_view method, std::string_view path, int status,
                 std::chrono::steady_clock::duration took);

// Logs what a request failed with: its message, whatever its kind.
void log_failure(const std::exception_ptr& failure);
