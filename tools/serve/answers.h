#pragma once

#include "serve/http_message.h"

#include <string>
#include <string_view>
#include <vector>

// The pieces the course's routes answer with, for the student's routes and
// the instructor's alike.

inline constexpr const char* session_cookie_name = "login_gate_session";

// Whether two secrets are equal, compared in a time that does not depend on
// where they differ.
bool same_secret(const std::string& one, const std::string& other);

// An HTML page as the answer.
http_response page(std::string body, int status = 200);
// Sent on to `to`, with a GET.
http_response see_other(const char* to);
// 403: the form's token is not its session's.
http_response form_out_of_date();
// 429, with how long to wait.
http_response too_many(long long wait, std::string_view what);
// The values of the request's session cookies.
std::vector<std::string> session_cookies(const http_request& request);
