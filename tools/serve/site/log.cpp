#include "serve/site/log.h"

#include "base/course_time.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

namespace {

// Every byte that could break the line or a terminal written as %XX, `%`
// too, and cut short: garbage from a client stays one line.
std::string escaped(std::string_view text, std::size_t longest, bool spaces_kept) {
    std::string shown;
    for (const char c : text.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte > 0x20 || (spaces_kept && byte == 0x20)) && byte < 0x7f && byte != '%') {
            shown += c;
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            shown += code;
        }
    }
    return shown + (text.size() > longest ? "..." : "");
}

// A path as sent, its spaces escaped too: a line's fields stay apart.
std::string printable(std::string_view path) {
    return escaped(path, 200, false);
}

} // namespace

std::string printable_value(std::string_view value, std::size_t longest) {
    return escaped(value, longest, true);
}

std::string log_text(std::string_view line) {
    std::string whole;
    const std::string_view kept = line.substr(0, longest_log_line);
    const auto* const units = reinterpret_cast<const std::uint8_t*>(kept.data());
    const auto length = static_cast<std::int32_t>(kept.size());
    for (std::int32_t next = 0; next < length;) {
        const std::int32_t start = next;
        UChar32 character = 0;
        U8_NEXT(units, next, length, character);
        const std::string_view bytes =
            kept.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start));
        // C0 and C1 controls and DEL (a terminal takes ESC, or U+009B, as
        // the start of a command), the line and paragraph separators, and
        // bytes of no UTF-8 character (a terminal reading Latin-1 takes
        // 0x9B as a command too): each byte as %XX. Other text, names in
        // any script among them, stays as it is.
        if (character < 0x20 || (character >= 0x7f && character <= 0x9f) || character == 0x2028 ||
            character == 0x2029) {
            for (const char c : bytes) {
                char code[4];
                std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
                whole += code;
            }
        } else {
            whole += bytes;
        }
    }
    return whole + (line.size() > longest_log_line ? "..." : "");
}

void log_line(std::string_view line) {
    static std::mutex one_at_a_time;
    // One write for the whole line: standard error flushes after each
    // output operation, and a request's line is written as it is answered.
    const std::string whole = log_text(line) + "\n";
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
        log_line(iso_time(seconds_now()) + " " + std::to_string(count) + " more requests from " +
                 client + " left out of the log");
    }
    this_minute.logged.clear();
    this_minute.left_out.clear();
}

// Whether a line of `client` is logged: false past requests_logged_per_minute
// of theirs in this minute, when it is counted as left out.
bool counted(const std::string& client) {
    const std::lock_guard<std::mutex> lock(minute_mutex);
    const long long minute = seconds_now() / 60;
    if (minute != this_minute.minute) {
        end_minute();
        this_minute.minute = minute;
    }
    if (++this_minute.logged[client] > requests_logged_per_minute) {
        ++this_minute.left_out[client];
        return false;
    }
    return true;
}

} // namespace

void log_left_out() {
    const std::lock_guard<std::mutex> lock(minute_mutex);
    end_minute();
}

void log_request(const std::string& client, std::string_view method, std::string_view path,
                 int status, std::chrono::steady_clock::duration took) {
    if (!counted(client)) {
        return;
    }
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.1fms",
                  std::chrono::duration<double, std::milli>(took).count());
    log_line(iso_time(seconds_now()) + ' ' + printable(method) + ' ' + printable(path) + ' ' +
             std::to_string(status) + ' ' + milliseconds);
}

void log_about(const std::string& client, std::string_view line) {
    if (counted(client)) {
        log_line(line);
    }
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
