#pragma once

#include "course_time.h"

#include <optional>
#include <string>
#include <string_view>

// What every page of the course server is made of: one frame, one style
// sheet (allowed by its digest, and nothing else), and every text from
// outside escaped.

std::string html_escaped(std::string_view text);

// The pages' Content-Security-Policy: nothing but their own style sheet,
// forms sent only to this server, and no framing.
const std::string& content_security_policy();

enum class layout {
    narrow,         // a form, read on a phone
    wide,           // a table for the instructor
    wide_refreshed, // the same, shown anew every 10 seconds
    signed_out,     // going on at once to /signed-out
};

// A whole page: `body` under a heading `title`.
std::string page(std::string_view title, const std::string& body, layout shape = layout::narrow);

std::string paragraph(const std::string& text);
// One line in bold, or nothing for an empty `notice`.
std::string notice_line(std::string_view notice);
std::string time_cell(const std::optional<unix_seconds>& at);
// The hidden field that proves a form came from this server's own page.
std::string hidden_token(const std::string& form_token);
std::string sign_out_form(const std::string& form_token);
