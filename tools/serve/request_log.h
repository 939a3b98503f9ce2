#pragma once

#include <exception>
#include <string_view>

namespace httplib {
class Server;
}

// The course server's log on standard error, one whole line at a time
// whatever thread writes it. No line holds a code, an answer, a token or a
// cookie: a request is logged by its method and path alone.
void log_line(std::string_view line);

// Logs each request the server answers: the time (UTC), the method, the
// path, the status and how long it took.
void log_each_request(httplib::Server& server);

// Logs what a request failed with, by its kind only.
void log_failure(const std::exception_ptr& failure);
