#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

// The course server's log on standard error, one whole line at a time
// whatever thread writes it. No line holds a code, an answer, a token or a
// cookie: a request is logged by its method and path alone. Whatever `line`
// holds stays one line, as log_text writes it.
void log_line(std::string_view line);
inline constexpr std::size_t longest_log_line = 1000;

// `line` as the log writes it: each byte of a control character (C0, DEL
// and C1, CR and ESC among them), of a line or paragraph separator and of
// no UTF-8 character written as %XX, other text as it is; past
// longest_log_line bytes, cut, with "...".
std::string log_text(std::string_view line);

// A value that came from a request or an LMS, fit for the log and a page:
// each byte that is not printable ASCII, and `%`, written as %XX (so that
// "%0A" sent as such shows as %250A, never as a line break), cut after
// `longest` bytes with "...".
std::string printable_value(std::string_view value, std::size_t longest = 200);

// One request of `client` (an address as the footing counts it) answered:
// the time (in the course's zone with its offset, as record.csv writes
// it: 2027-01-15T23:59:07+01:00), the method, the path, the status and how long it took.
// The log is bounded: past requests_logged_per_minute of one client in a
// minute of the clock, its requests are counted and left out, and a line
// says how many once that minute is over.
void log_request(const std::string& client, std::string_view method, std::string_view path,
                 int status, std::chrono::steady_clock::duration took);
inline constexpr std::size_t requests_logged_per_minute = 30;

// A line about a request of `client` (an LTI launch refused, say): counted
// with its requests against the same bound, so that a client that is
// refused in a loop fills no disk. `line` holds no value of the request
// that printable_value has not written.
void log_about(const std::string& client, std::string_view line);

// Writes the count of every client's requests left out so far: at the stop.
void log_left_out();

// Logs what a request failed with: its message, whatever its kind.
void log_failure(const std::exception_ptr& failure);
