#pragma once

#include "serve/course/store/hand_in_writer.h"

#include <chrono>
#include <cstddef>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The student's pages of the course server: plain HTML forms that work
// without JavaScript and read on a phone.

// The sign-in form; `notice` (may be empty) is one line above it, and
// `student_id` the ID it holds already: a mistyped code keeps the ID.
std::string sign_in_page(std::string_view notice, std::string_view student_id = "");

// The term as it is at `now`: the due time, and one of before it, after it
// with hand-ins still taken and marked late, or closed. `own`: the times
// are a student's own, by an extension.
std::string term_lines(const deadlines& times, unix_seconds now, bool own = false);

// The hand-in that decides a student's grade.
struct standing {
    bool correct;
    bool late;
    unix_seconds at;
};

struct student_view {
    std::string student_id;
    std::string bundle;     // its file name
    std::string form_token; // for the forms
    std::vector<kept_hand_in> hand_ins;
    deadlines times;
    bool extended; // the times are the student's own
    unix_seconds now;
    std::size_t hand_ins_left; // before the limit
    std::size_t hand_in_limit; // in each window
    std::chrono::minutes hand_in_window;
    std::string refused; // what the request was refused, if anything: shown first
    std::optional<standing> result;
    // Each LMS user bound to the student, oldest first, a line each: a
    // student whose page another LMS account opened sees it.
    std::vector<std::string> lms_bindings;
};
std::string student_page(const student_view& view);

// Signed out: a page that goes on to /signed-out at once.
std::string signed_out_page(bool instructor);

// The page of a request refused before, or instead of, a route's answer:
// 404, 413, 431, 500 or 400.
std::string refusal_page_for(int status);
