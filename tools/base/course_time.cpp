/*
 * Turns written times into seconds since 1970 and back into text for pages, CSV files and the
 * database. Reading checks digits and ranges first, then either subtracts the written offset from
 * plain calendar arithmetic or lets mktime apply the process's zone. Writing goes through
 * broken_down, and the local forms derive their offset from the difference between the local
 * reading and the moment itself. The zone is process-wide state held in TZ, so use_time_zone must
 * run before any time is read or shown in that zone.
 */
#include "base/course_time.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years run from March here: January and February belong to the year before, which puts the
    // leap day at the year's very end.
    year -= month <= 2;
    // Division rounds toward zero, so a negative year is first moved down by 399: year -1 gives
    // era -1 and year_of_era 399, never a negative remainder.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned shifted = month > 2 ? month - 3 : month + 9; // from March
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May.
    const unsigned day_of_year = (153 * shifted + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself, era is 4 and day_of_era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked.
int days_in(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Reads the parts as if they were UTC, whatever zone they came from; wall_clock_at relies on that
// to find the offset.
unix_seconds seconds_of(const std::tm& parts) {
    return days_from_civil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                           static_cast<unsigned>(parts.tm_mday)) *
               86400 +
           parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

// `at` as the course's wall clock reads it, or as UTC. std::localtime and
// std::gmtime share one buffer: the mutex keeps each reading whole.
std::tm broken_down(unix_seconds at, bool local) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto time = static_cast<std::time_t>(at);
    const std::tm* parts = local ? std::localtime(&time) : std::gmtime(&time);
    return parts != nullptr ? *parts : std::tm{}; // none only past the year 2^31
}

// Reads `count` digits at `at` into `value`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    // A failure further on leaves the digits read so far in value, so it counts only when the
    // result is true.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The sign is taken off first so that division and remainder work on a positive number: -12600
// gives 210 minutes, shown as -03:30.
std::string offset_text(long offset) {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    const auto two = [](long value) {
        return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
               static_cast<char>('0' + value % 10);
    };
    return (offset < 0 ? "-" : "+") + two(minutes / 60) + ":" + two(minutes % 60);
}

// The course's wall clock at `at`, as Fri, YYYY-MM-DD, HH:MM:SS and the offset.
struct wall_clock {
    std::string weekday;
    std::string date;
    std::string time;
    std::string offset;
};

wall_clock wall_clock_at(unix_seconds at) {
    const std::tm parts = broken_down(at, true);
    // Fixed English names, where strftime's %a would follow the locale.
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    std::strftime(time, sizeof time, "%H:%M:%S", &parts);
    // Local parts read as UTC run ahead of the moment by the zone's offset: 23:59 on the wall at
    // 22:59 UTC differs by 3600, shown as +01:00.
    return {weekdays[parts.tm_wday % 7], date, time,
            offset_text(static_cast<long>(seconds_of(parts) - at))};
}

} // namespace

unix_seconds seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<unix_seconds> parsed_time(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order matters: each digits call proves the text long enough for the substr after it,
    // which throws when it starts past the end. Starting exactly at the end it gives an empty
    // view, which matches no separator.
    if (!digits(text, 0, 4, year) || text.substr(4, 1) != "-" || !digits(text, 5, 2, month) ||
        text.substr(7, 1) != "-" || !digits(text, 8, 2, day) ||
        (text.substr(10, 1) != "T" && text.substr(10, 1) != " ") || !digits(text, 11, 2, hour) ||
        text.substr(13, 1) != ":" || !digits(text, 14, 2, minute)) {
        return std::nullopt;
    }
    std::size_t at = 16;
    if (text.substr(at, 1) == ":") {
        if (!digits(text, at + 1, 2, second)) {
            return std::nullopt;
        }
        at += 3;
    }
    // The month is tested before days_in uses it as an index. A second of 60 is refused, so leap
    // seconds cannot be given.
    if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    const unix_seconds wall =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    const std::string_view zone = text.substr(at);
    // Only the form with a space may leave out the zone; with a T, an empty zone falls through to
    // the refusal below.
    if (zone.empty() && text[10] == ' ') {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        parts.tm_isdst = -1; // the zone's rule for that day
        const std::time_t local = std::mktime(&parts);
        return local == static_cast<std::time_t>(-1) ? std::nullopt
                                                     : std::optional<unix_seconds>(local);
    }
    if (zone == "Z" && text[10] == 'T') {
        return wall;
    }
    int offset_hours = 0, offset_minutes = 0;
    // The size is tested first, which makes the fixed positions in zone valid to read.
    if (zone.size() != 6 || text[10] != 'T' || (zone[0] != '+' && zone[0] != '-') ||
        !digits(zone, 1, 2, offset_hours) || zone[3] != ':' ||
        !digits(zone, 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
        return std::nullopt;
    }
    const unix_seconds offset =
        (offset_hours * 3600 + offset_minutes * 60) * (zone[0] == '-' ? -1 : 1);
    // A zone ahead of UTC reads later on the wall, so its offset comes off: 23:59+01:00 is 22:59
    // UTC.
    return wall - offset;
}

std::optional<unix_seconds> given_time(std::string_view text) {
    int year = 0;
    const std::optional<unix_seconds> at = parsed_time(text);
    // The year is read again from the text because the moment may fall in another year in UTC:
    // 2000-01-01T00:00+01:00 is still 1999 there, yet is accepted.
    if (!at || !digits(text, 0, 4, year) || year < 2000 || year > 2099) {
        return std::nullopt;
    }
    return at;
}

std::string page_time(unix_seconds at) {
    const wall_clock clock = wall_clock_at(at);
    return clock.weekday + ' ' + clock.date + ' ' + clock.time.substr(0, 5) + ' ' + clock.offset;
}

std::string page_time_to_the_second(unix_seconds at) {
    const wall_clock clock = wall_clock_at(at);
    return clock.weekday + ' ' + clock.date + ' ' + clock.time + ' ' + clock.offset;
}

std::string iso_time(unix_seconds at) {
    const wall_clock clock = wall_clock_at(at);
    return clock.date + 'T' + clock.time + clock.offset;
}

std::string utc_time(unix_seconds at) {
    const std::tm parts = broken_down(at, false);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string time_left(unix_seconds span) {
    const unix_seconds minutes = span / 60;
    // The last minutes count for a student handing in at the deadline.
    if (minutes < 1) {
        return std::to_string(span) + " s";
    }
    if (minutes < 10) {
        return std::to_string(minutes) + " min " + std::to_string(span % 60) + " s";
    }
    // From ten minutes on the seconds are dropped: 7500 s gives "2 h 5 min", while 599 s still
    // gave "9 min 59 s" above.
    const std::string rest = std::to_string(minutes % 60) + " min";
    return minutes < 60 ? rest : std::to_string(minutes / 60) + " h " + rest;
}

namespace {

constexpr std::string_view zone_rules = "/usr/share/zoneinfo/";

// The IANA name in a path to the zone's rules, such as
// /usr/share/zoneinfo/Europe/Berlin; empty for another path.
std::string zone_in_path(const std::string& path) {
    const std::size_t at = path.find("zoneinfo/");
    return at == std::string::npos ? "" : path.substr(at + std::string_view("zoneinfo/").size());
}

} // namespace

std::string time_zone_name() {
    const char* set = std::getenv("TZ");
    if (set != nullptr && *set != '\0') {
        // TZ may begin with a colon, which is not part of the name.
        const std::string given = set[0] == ':' ? set + 1 : set;
        const std::string named = zone_in_path(given);
        return named.empty() ? given : named;
    }
    std::error_code failed;
    // With an error code given, read_symlink returns an empty path instead of throwing when there
    // is no such link, and the search goes on to /etc/timezone.
    const std::string machine =
        zone_in_path(std::filesystem::read_symlink("/etc/localtime", failed).string());
    if (!machine.empty()) {
        return machine;
    }
    std::ifstream listed("/etc/timezone");
    std::string line;
    return std::getline(listed, line) && !line.empty() ? line : "UTC";
}

bool known_time_zone(const std::string& name) {
    // An absolute path or one with ".." could leave the folder of zone rules that the name is
    // appended to.
    if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') {
        return false;
    }
    if (name == "UTC" || std::filesystem::is_regular_file(std::string(zone_rules) + name)) {
        return true;
    }
    // A POSIX rule names its zone in letters, then gives its offset.
    const std::size_t letters =
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The npos test is needed: for a name made of letters alone both searches give npos and would
    // compare equal. CET-1CEST passes with letters at 3, where the minus stands.
    return letters >= 3 && letters != std::string::npos &&
           name.find_first_of("+-0123456789", letters) == letters;
}

void use_time_zone(const std::string& name) {
    // The C library reads the zone from TZ alone: no standard call sets it.
    setenv("TZ", name.c_str(), 1);
    // Makes the C library take up the new TZ now.
    tzset();
}
