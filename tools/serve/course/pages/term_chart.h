#pragma once

#include "grading/grades.h"

#include <cstddef>
#include <string>
#include <vector>

// The term at a glance, for the top of the class page: how many students
// have downloaded their program, handed in, and answered correctly, each a
// line that climbs a step at each student's first, over time; the due and
// closing times marked, and each extended student's own closing time a
// tick below the axis. Inline SVG drawn here (no script), scaled to its
// box, with its numbers also in words beside it.

struct term_chart_view {
    std::size_t students = 0; // in the batch
    // One time per student who has one, in any order.
    std::vector<unix_seconds> first_downloads;
    std::vector<unix_seconds> first_hand_ins;
    std::vector<unix_seconds> first_correct;
    deadlines times;                           // the course's
    std::vector<unix_seconds> extended_closes; // each extended student's own
    unix_seconds now = 0;
};

// A <figure> with the chart and its caption, which says every number the
// chart shows.
std::string term_chart(const term_chart_view& view);
