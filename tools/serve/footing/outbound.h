#pragma once

#include "serve/footing/bounds.h"
#include "serve/site/site.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A host's addresses, as text, for a name and a port; throws
// std::system_error when there are none.
using host_lookup =
    std::function<std::vector<std::string>(const std::string& host, const std::string& port)>;

// The system's resolver (getaddrinfo).
std::vector<std::string> system_lookup(const std::string& host, const std::string& port);

// How long one exchange may take, from the name's lookup to the answer's
// last byte, and how large an answer's body may be: the bounds' unless a
// caller (a test) says otherwise; and how names are looked up.
struct outbound_settings {
    std::chrono::seconds deadline = bounds::outbound_deadline;
    std::size_t body_limit = bounds::outbound_body;
    host_lookup lookup = system_lookup;
};

// Sends `request` and waits for its answer, at most `settings.deadline` in
// all. Over HTTPS, the server's certificate and host name are verified
// against the system's CA store (OpenSSL's SSL_CERT_FILE or SSL_CERT_DIR
// name another); plain HTTP only to the loopback (loopback.h). An answer's
// body beyond `settings.body_limit` is refused. Never throws: a failure is
// in the answer, in words for whoever set the platform up.
outbound_answer send_outbound(const outbound_request& request,
                              const outbound_settings& settings = {});
