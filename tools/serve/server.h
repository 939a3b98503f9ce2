#pragma once

#include "batch/batch.h"

#include <string>

// Where the course server listens, and its certificate when it speaks TLS.
struct server_settings {
    std::string host = "127.0.0.1";
    int port = 8080; // 0: a free port
    std::string tls_certificate;
    std::string tls_key;
};

// Serves the batch `folder` and its bundles to its students, and the class's
// progress to its instructor, until SIGINT or SIGTERM; returns once every
// request under way is answered. The first line on standard error is the
// address it listens on; then one line per request. Throws refusal when it
// cannot start.
void serve_course(const batch& folder, const server_settings& settings);
