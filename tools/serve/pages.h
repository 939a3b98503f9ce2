#pragma once

#include "serve/course_database.h"

#include <string>
#include <string_view>
#include <vector>

// The course server's pages: plain HTML forms that work without JavaScript
// and read on a phone, every text from outside escaped.

std::string html_escaped(std::string_view text);

// The pages' Content-Security-Policy: nothing but their own style sheet,
// forms sent only to this server, and no framing.
const std::string& content_security_policy();

// The sign-in form; `notice` (may be empty) is one line above it.
std::string sign_in_page(std::string_view notice);

struct student_view {
    std::string student_id;
    std::string bundle;     // its file name
    std::string form_token; // for the forms
    std::vector<hand_in> hand_ins;
};
std::string student_page(const student_view& view);

std::string instructor_sign_in_page(std::string_view notice);

// The class, live: `table` is a header row, then one row per student.
std::string instructor_page(const std::vector<std::vector<std::string>>& table,
                            const std::string& form_token);

// A page of one line, for refusals: too many tries, a stale form, no such page.
std::string notice_page(std::string_view title, std::string_view line);
