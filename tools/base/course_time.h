#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Times as people of the course read them: in the course's time zone (the
// process's, which use_time_zone sets), always with its offset, never bare UTC.
using unix_seconds = std::int64_t;

unix_seconds seconds_now();
// Where a part of the server reads the time: seconds_now, or a clock a test sets.
using clock_reading = std::function<unix_seconds()>;

// A time as an instructor gives it: 2027-01-15T23:59+01:00, 2027-01-15T22:59Z
// or 2027-01-15 23:59 in the course's zone, each with optional :SS; the time
// the database keeps (2026-12-15T19:40:48Z) is the second form. None for
// any other text or a date that does not exist.
std::optional<unix_seconds> parsed_time(std::string_view text);

// As parsed_time, for a time an instructor gives (--due, a form's field):
// none also for a year, as written, outside given_years, which is a typing
// mistake there (0001-01-01 would be read and shown as the year 1).
std::optional<unix_seconds> given_time(std::string_view text);
inline constexpr const char* given_years = "2000 to 2099";

// For pages: Fri 2027-01-15 23:59 +01:00.
std::string page_time(unix_seconds at);
// For the moments of hand-ins, which may come seconds apart:
// Fri 2027-01-15 23:59:07 +01:00.
std::string page_time_to_the_second(unix_seconds at);
// For CSV files: 2027-01-15T23:59:00+01:00.
std::string iso_time(unix_seconds at);
// As the database keeps times: 2027-01-15T22:59:00Z.
std::string utc_time(unix_seconds at);

// A span for people: "2 h 5 min", "45 min", "less than a minute".
std::string time_left(unix_seconds span);

// What `--due TIME` and the like take, for usage messages.
inline constexpr const char* time_forms = "2027-01-15T23:59+01:00, 2027-01-15T22:59Z or "
                                          "2027-01-15 23:59 (in the time zone of TZ)";

// The name of the process's time zone as the course records it: TZ when
// set, else the machine's (an IANA name such as Europe/Berlin), else UTC.
std::string time_zone_name();
// Whether `name` is a zone this machine knows: an IANA name it has the rules
// of, UTC, or a POSIX TZ rule such as CET-1CEST,M3.5.0,M10.5.0/3.
bool known_time_zone(const std::string& name);
// Times are read and shown in the zone `name` from now on.
void use_time_zone(const std::string& name);
