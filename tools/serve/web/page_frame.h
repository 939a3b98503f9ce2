#pragma once

#include "base/course_time.h"

#include <optional>
#include <string>
#include <string_view>

// What every page of the course server is made of: one frame with the
// course's title, one style sheet of its own (and nothing else), and every
// text from outside escaped.

std::string html_escaped(std::string_view text);

// The pages' Content-Security-Policy: nothing but this server's style
// sheet, forms sent only to this server, and no framing.
const std::string& content_security_policy();

// The course's title, shown at the top of every page from now on.
void name_the_course(const std::string& title);

// The style sheet, and the path the pages link it from (with its version).
std::string_view style_sheet_text();
std::string style_sheet_path();

enum class layout {
    narrow,                // a form, read on a phone
    wide,                  // a table for the instructor
    signed_out,            // going on at once to /signed-out
    instructor_signed_out, // the same, then to the instructor's sign-in
    launched_student,      // signed in by an LMS's launch, going on to /student
    launched_instructor,   // the same, to /instructor
};

// A whole page: `body` under a heading `title`, below the course's title.
std::string page(std::string_view title, const std::string& body, layout shape = layout::narrow);

std::string paragraph(const std::string& text);
// One line in bold, or nothing for an empty `notice`.
std::string notice_line(std::string_view notice);
std::string time_cell(const std::optional<unix_seconds>& at);
// The hidden field that proves a form came from this server's own page.
std::string hidden_token(const std::string& form_token);
std::string sign_out_form(const std::string& form_token);

// A page of one line, for refusals: too many tries, a stale form, no such page.
std::string notice_page(std::string_view title, std::string_view line);
