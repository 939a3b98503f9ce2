#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times as people of the course read them: in the course's time zone (the
// TZ of the process), always with its offset, never bare UTC.
using unix_seconds = std::int64_t;

unix_seconds seconds_now();

// A time as an instructor gives it: 2027-01-15T23:59+01:00, 2027-01-15T22:59Z
// or 2027-01-15 23:59 in the course's zone, each with optional :SS; the time
// the database keeps (2026-12-15T19:40:48Z) is the second form. None for
// any other text or a date that does not exist.
std::optional<unix_seconds> parsed_time(std::string_view text);

// For pages: 2027-01-15 23:59 +01:00.
std::string page_time(unix_seconds at);
// For CSV files: 2027-01-15T23:59:00+01:00.
std::string iso_time(unix_seconds at);
// As the database keeps times: 2027-01-15T22:59:00Z.
std::string utc_time(unix_seconds at);

// A span for people: "2 h 5 min", "45 min", "less than a minute".
std::string time_left(unix_seconds span);

// What `--due TIME` and the like take, for usage messages.
inline constexpr const char* time_forms = "2027-01-15T23:59+01:00, 2027-01-15T22:59Z or "
                                          "2027-01-15 23:59 (in the time zone of TZ)";
