#pragma once

#include <chrono>
#include <exception>
#include <string_view>

// The course server's log on standard error, one whole line at a time
// whatever thread writes it. No line holds a code, an answer, a token or a
// cookie: a request is logged by its method and path alone.
void log_line(std::string_view line);

// One request of `client` (an address as the footing counts it) answered:
// the time (UTC), the method, the path, the status and how long it took.
// The log is bounded: past requests_logged_per_minute of one client in a
// minute of the clock, its requests are counted and left out, and a line
// says how many once that minute is over.
void log_request(const std::string& client, std::string_view method, std::string_view path,
                 int status, std::chrono::steady_clock::duration took);
inline constexpr std::size_t requests_logged_per_minute = 30;

// Writes the count of every client's requests left out so far: at the stop.
void log_left_out();

// Logs what a request failed with: its message, whatever its kind.
void log_failure(const std::exception_ptr& failure);
