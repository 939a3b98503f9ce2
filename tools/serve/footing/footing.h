#pragma once

#include "serve/footing/bounds.h"
#include "serve/site.h"

#include <functional>
#include <string>

// The course server's footing: it accepts connections, bounds each of them
// (see bounds.h), reads whole requests, hands each to `answer` on a thread
// of its own, and writes back what it returns, in order. It knows no course.
struct footing_settings {
    std::string host = "127.0.0.1";
    int port = 8080;             // 0: a free port
    std::string tls_certificate; // PEM files; both empty for plain HTTP
    std::string tls_key;
    footing_bounds bounds; // the server's own; a test's smaller
};

struct site {
    // A whole request's answer.
    std::function<http_response(const http_request&)> answer;
    // Whether answering `request` may wait (a hand-in waits for the disk):
    // it is then answered on a thread of a pool, the others on the thread
    // that serves the connections, which saves two hand-overs.
    std::function<bool(const http_request&)> may_wait;
    // The most bytes the body of a request to the path `path` (as sent,
    // without the query) may hold; the footing holds every body to at most
    // the bounds' launch_body.
    std::function<std::size_t(const std::string& path)> body_limit;
    // The answer to a request the footing refuses by its own bounds: 400,
    // 413 or 431.
    std::function<http_response(int status)> refuse;
    // Called once the server listens, with its address ("http://HOST:PORT").
    std::function<void(const std::string&)> listening;
};

// Serves `what` until SIGINT or SIGTERM; then answers the requests under way
// and returns within the bounds' stop_grace. A second signal ends the process at
// once, after `at_once` has said so. Throws refusal when it cannot listen.
void serve_until_stopped(const footing_settings& settings, const site& what,
                         const std::function<void()>& at_once);
