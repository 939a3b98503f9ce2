#include "serve/course/pages/term_chart.h"

#include "serve/web/page_frame.h"

#include <algorithm>
#include <cstdio>

namespace {

// The drawing's own units; it is scaled to the width of its box, and its
// text stays readable on a phone's 390 px.
constexpr double width = 480;
constexpr double left = 34;
constexpr double right = 470;
constexpr double top = 58;
constexpr double bottom = 218;
constexpr const char* ink = "#1b1f24";
constexpr const char* closing_red = "#b3261e";

struct series {
    const char* name; // in the legend and the caption
    const char* colour;
    const char* dashes; // apart from the colour, so that no one needs it
    std::vector<unix_seconds> times;
};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string date_of(unix_seconds at) {
    return page_time(at).substr(4, 10); // Fri 2027-01-15 23:59 +01:00
}

std::string count_of(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " student" : " students");
}

class scale {
  public:
    scale(unix_seconds from, unix_seconds to, std::size_t students)
        : from_(from), to_(std::max(to, from + 1)), students_(std::max<std::size_t>(students, 1)) {}
    double x(unix_seconds at) const {
        return left +
               (right - left) * static_cast<double>(at - from_) / static_cast<double>(to_ - from_);
    }
    double y(std::size_t count) const {
        return bottom -
               (bottom - top) * static_cast<double>(count) / static_cast<double>(students_);
    }

  private:
    unix_seconds from_;
    unix_seconds to_;
    std::size_t students_;
};

// A line at the moment `at`, across the drawing, labelled in its own row
// above it: at the right edge, the label ends at the line.
std::string mark(const scale& at_x, unix_seconds at, const char* label, int row, const char* colour,
                 const char* dashes) {
    const double x = at_x.x(at);
    const bool near_right = x > left + 0.75 * (right - left);
    return "<line x1=\"" + number(x) + "\" y1=\"" + number(top - 6) + "\" x2=\"" + number(x) +
           "\" y2=\"" + number(bottom) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"" +
           (*dashes ? std::string(" stroke-dasharray=\"") + dashes + "\"" : "") + "/>\n" +
           "<text x=\"" + number(near_right ? x - 4 : x + 4) + "\" y=\"" +
           std::to_string(16 + 16 * row) + "\"" + (near_right ? " text-anchor=\"end\"" : "") + ">" +
           label + "</text>\n";
}

} // namespace

std::string term_chart(const term_chart_view& view) {
    std::vector<series> lines{{"downloaded", "#6b7075", "2 4", view.first_downloads},
                              {"handed in", "#0b57a4", "8 4", view.first_hand_ins},
                              {"correct", "#1a7f37", "", view.first_correct}};
    // The term so far: from its first moment to now, or to the last time
    // marked, when that is still to come.
    unix_seconds from = view.now;
    unix_seconds to = view.now;
    std::vector<unix_seconds> marked = view.extended_closes;
    for (const std::optional<unix_seconds>& each : {view.times.due, view.times.closes}) {
        if (each) {
            marked.push_back(*each);
        }
    }
    for (series& each : lines) {
        // Only what has happened: a time to come is no download yet.
        each.times.erase(std::remove_if(each.times.begin(), each.times.end(),
                                        [&](unix_seconds at) { return at > view.now; }),
                         each.times.end());
        std::sort(each.times.begin(), each.times.end());
        if (!each.times.empty()) {
            from = std::min(from, each.times.front());
        }
    }
    for (const unix_seconds at : marked) {
        from = std::min(from, at);
        to = std::max(to, at);
    }
    const scale at(from, to, view.students);

    std::string drawing =
        "<line class=\"full\" x1=\"" + number(left) + "\" y1=\"" + number(at.y(view.students)) +
        "\" x2=\"" + number(right) + "\" y2=\"" + number(at.y(view.students)) +
        "\" stroke=\"#c8ccd0\"/>\n<line class=\"baseline\" x1=\"" + number(left) + "\" y1=\"" +
        number(at.y(0)) + "\" x2=\"" + number(right) + "\" y2=\"" + number(at.y(0)) +
        "\" stroke=\"" + ink + "\"/>\n<text x=\"" + number(left - 6) + "\" y=\"" +
        number(at.y(view.students) + 5) + "\" text-anchor=\"end\">" +
        std::to_string(view.students) + "</text>\n<text x=\"" + number(left - 6) + "\" y=\"" +
        number(at.y(0) + 5) + "\" text-anchor=\"end\">0</text>\n";
    if (view.times.due) {
        drawing += mark(at, *view.times.due, "due", 0, ink, "4 3");
    }
    if (view.times.closes) {
        drawing += mark(at, *view.times.closes, "closes", 1, closing_red, "");
    }
    drawing += mark(at, view.now, "now", 2, "#6b7075", "1 3");
    for (const unix_seconds closes : view.extended_closes) {
        drawing += "<line class=\"extended\" x1=\"" + number(at.x(closes)) + "\" y1=\"" +
                   number(bottom) + "\" x2=\"" + number(at.x(closes)) + "\" y2=\"" +
                   number(bottom + 10) + "\" stroke=\"" + closing_red + "\" stroke-width=\"2\"/>\n";
    }
    // Each line climbs one student at each first, and runs on to now.
    for (const series& each : lines) {
        std::string path = "M" + number(at.x(from)) + " " + number(at.y(0));
        for (std::size_t i = 0; i < each.times.size(); ++i) {
            path += " H" + number(at.x(each.times[i])) + " V" + number(at.y(i + 1));
        }
        path += " H" + number(at.x(view.now));
        drawing += std::string("<path class=\"series\" d=\"") + path +
                   "\" fill=\"none\" stroke=\"" + each.colour + "\" stroke-width=\"3\"" +
                   (*each.dashes ? std::string(" stroke-dasharray=\"") + each.dashes + "\"" : "") +
                   "/>\n";
    }
    drawing += "<text x=\"" + number(left) + "\" y=\"246\">" + date_of(from) +
               "</text>\n<text x=\"" + number(right) + "\" y=\"246\" text-anchor=\"end\">" +
               date_of(to) + "</text>\n";
    double key = left;
    for (const series& each : lines) {
        drawing += "<line x1=\"" + number(key) + "\" y1=\"270\" x2=\"" + number(key + 24) +
                   "\" y2=\"270\" stroke=\"" + each.colour + "\" stroke-width=\"3\"" +
                   (*each.dashes ? std::string(" stroke-dasharray=\"") + each.dashes + "\"" : "") +
                   "/>\n<text x=\"" + number(key + 30) + "\" y=\"275\">" + each.name + "</text>\n";
        key += 150;
    }

    std::string caption = "Of " + count_of(view.students) + ": downloaded " +
                          std::to_string(lines[0].times.size()) + ", handed in " +
                          std::to_string(lines[1].times.size()) + ", answered correctly " +
                          std::to_string(lines[2].times.size()) + ".";
    if (view.times.due) {
        caption += " Due " + page_time(*view.times.due) + ".";
    }
    if (view.times.closes) {
        caption += " Hand-ins close " + page_time(*view.times.closes) + ".";
    }
    if (!view.extended_closes.empty()) {
        caption += " " + count_of(view.extended_closes.size()) +
                   " with a closing time of their own (the ticks below the axis).";
    }
    return "<figure class=\"term-chart\">\n<svg role=\"img\" aria-labelledby=\"term-chart-title\" "
           "aria-describedby=\"term-chart-caption\" viewBox=\"0 0 " +
           number(width) + " 290\" width=\"100%\" font-size=\"16\" fill=\"" + ink +
           "\" font-family=\"system-ui, sans-serif\">\n<title id=\"term-chart-title\">The term "
           "so far: students who downloaded, handed in and answered correctly, over "
           "time</title>\n" +
           drawing + "</svg>\n<figcaption id=\"term-chart-caption\">" + html_escaped(caption) +
           "</figcaption>\n</figure>\n";
}
