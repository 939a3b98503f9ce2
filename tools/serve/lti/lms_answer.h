#pragma once

#include "serve/site/site.h"

#include <string>

// Why an answer of the LMS is no success, in plain words for the instructor
// and the log: the failure, or the status with its words, and the LMS's own
// reason where it gives one (an OAuth error, a JSON message, a line of
// text); never an error page's markup. All of it escaped (printable_value).
std::string why_not(const outbound_answer& answer);
