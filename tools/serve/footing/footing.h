#pragma once

#include "serve/footing/bounds.h"
#include "serve/site/site.h"

#include <functional>
#include <string>

// The course server's footing: it accepts connections and bounds each of
// them (see bounds.h). Of each request it reads the head, has the site
// resolve it once (see site.h), reads its body within the bound that says,
// and hands the whole request to the answer resolved, in its client's turn
// (see turns.h): on the one thread that serves the plain connections, or on
// one of the few that serve the TLS ones, or, when it may wait, on one of
// the answering pool's; the answers go back in order. It knows no course.
struct footing_settings {
    std::string host = "127.0.0.1";
    int port = 8080;             // 0: a free port
    std::string tls_certificate; // PEM files; both empty for plain HTTP
    std::string tls_key;
    footing_bounds bounds; // the server's own; a test's smaller
};

// Serves `what` until SIGINT or SIGTERM; then answers the requests under way
// and returns within the bounds' stop_grace. A second signal ends the process at
// once, after `at_once` has said so. Throws refusal when it cannot listen.
void serve_until_stopped(const footing_settings& settings, const site& what,
                         const std::function<void()>& at_once);
