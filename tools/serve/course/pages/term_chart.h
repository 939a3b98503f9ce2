#pragma once

#include "grading/grades.h"

#include <cstddef>
#include <string>
#include <vector>

// The term at a glance, for the top of the class page: how many students
// have downloaded their program, handed in, and answered correctly, each a
// line that climbs a step at each student's first, over the class's own
// term (from its first event to the course's closing time, or to now when
// that is later), a tick at each day; the due and closing times and now
// marked, each drawn unlike any line; each extended student's own closing
// time a tick below the axis, those past its end gathered at its edge with
// their count. Inline SVG drawn here (no script), scaled to its box.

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

// A <figure> with the chart, captioned by `caption` (HTML): the page's own
// lines of the term's times and totals, which say in words what it shows,
// each once on the page. Of the extensions it adds what no other line says.
std::string term_chart(const term_chart_view& view, const std::string& caption);
