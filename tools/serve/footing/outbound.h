#pragma once

#include "serve/site.h"

// Sends `request` and waits for its answer, at most outbound_deadline in
// all. Over HTTPS, the server's certificate and host name are verified
// against the system's CA store (OpenSSL's SSL_CERT_FILE or SSL_CERT_DIR
// name another); plain HTTP only to the loopback. An answer's body beyond
// outbound_body_limit is refused. Never throws: a failure is in the answer.
outbound_answer send_outbound(const outbound_request& request);
