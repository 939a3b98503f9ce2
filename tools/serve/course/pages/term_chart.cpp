#include "serve/course/pages/term_chart.h"

#include "serve/web/page_frame.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// The drawing's own units; it is scaled to the width of its box, and its
// text stays readable on a phone's 390 px.
constexpr double width = 480;
constexpr double left = 34;
constexpr double right = 450; // room at the edge for the extensions past it
constexpr double top = 58;
constexpr double bottom = 218;
constexpr const char* ink = "#1b1f24";
constexpr const char* closing_red = "#b3261e";
// Now: a colour and a shape no line has (a solid thin line, a triangle on
// the axis).
constexpr const char* now_violet = "#6f42c1";
constexpr unix_seconds day = 24 * 60 * 60;
// The day ticks a drawing holds at most; a longer term ticks every few days.
constexpr unix_seconds most_ticks = 120;

struct series {
    const char* name; // in the legend
    const char* colour;
    const char* dashes; // apart from the colour, so that no one needs it
    std::vector<unix_seconds> times;
};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// 01-15, of Fri 2027-01-15 23:59 +01:00.
std::string day_of(unix_seconds at) {
    return page_time(at).substr(9, 5);
}

std::string count_of(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " student" : " students");
}

// The first midnight of the course's zone after `at`.
unix_seconds next_midnight(unix_seconds at) {
    const std::time_t given = static_cast<std::time_t>(at);
    std::tm local{};
    localtime_r(&given, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday += 1;
    local.tm_isdst = -1;
    return static_cast<unix_seconds>(std::mktime(&local));
}

class scale {
  public:
    scale(unix_seconds from, unix_seconds to, std::size_t students)
        : from_(from), to_(std::max(to, from + 1)), students_(std::max<std::size_t>(students, 1)) {}
    // Within the axis: a time past its end is drawn at the end.
    double x(unix_seconds at) const {
        const unix_seconds held = std::clamp(at, from_, to_);
        return left + (right - left) * static_cast<double>(held - from_) /
                          static_cast<double>(to_ - from_);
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
std::string mark(const scale& at_x, unix_seconds at, const char* label, const char* name, int row,
                 const char* colour, const char* dashes, double stroke) {
    const double x = at_x.x(at);
    const bool near_right = x > left + 0.75 * (right - left);
    return std::string("<line class=\"") + name + "\" x1=\"" + number(x) + "\" y1=\"" +
           number(top - 6) + "\" x2=\"" + number(x) + "\" y2=\"" + number(bottom) + "\" stroke=\"" +
           colour + "\" stroke-width=\"" + number(stroke) + "\"" +
           (*dashes ? std::string(" stroke-dasharray=\"") + dashes + "\"" : "") + "/>\n" +
           "<text x=\"" + number(near_right ? x - 4 : x + 4) + "\" y=\"" +
           std::to_string(16 + 16 * row) + "\"" + (near_right ? " text-anchor=\"end\"" : "") +
           " fill=\"" + colour + "\">" + label + "</text>\n";
}

} // namespace

std::string term_chart(const term_chart_view& view, const std::string& caption) {
    std::vector<series> lines{{"downloaded", "#6b7075", "2 4", view.first_downloads},
                              {"handed in", "#0b57a4", "8 4", view.first_hand_ins},
                              {"correct", "#1a7f37", "", view.first_correct}};
    // The class's own term: from its first event (or the course's times,
    // or now, before any) to the course's closing time, or to now when
    // that is later. A student's own closing time moves neither end.
    unix_seconds from = view.now;
    unix_seconds to = view.now;
    for (const std::optional<unix_seconds>& each : {view.times.due, view.times.closes}) {
        if (each) {
            from = std::min(from, *each);
            to = std::max(to, *each);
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
    from = std::min(from, to - day); // a day at least, so that the ticks tell days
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
    // A tick at each midnight, every few days on a long term, and its day
    // under as many of them as have room.
    const unix_seconds days = (to - from) / day + 1;
    const unix_seconds every = (days + most_ticks - 1) / most_ticks;
    const double spacing =
        (right - left) * static_cast<double>(every * day) / static_cast<double>(to - from);
    const unix_seconds labelled =
        std::max<unix_seconds>(1, static_cast<unix_seconds>(48 / spacing) + 1);
    unix_seconds tick = 0;
    for (unix_seconds midnight = next_midnight(from); midnight <= to;) {
        const double x = at.x(midnight);
        drawing += "<line class=\"day\" x1=\"" + number(x) + "\" y1=\"" + number(bottom) +
                   "\" x2=\"" + number(x) + "\" y2=\"" + number(bottom + 5) + "\" stroke=\"" + ink +
                   "\"/>\n";
        if (tick % labelled == 0 && x > left + 16 && x < right - 16) {
            drawing += "<text x=\"" + number(x) + "\" y=\"246\" text-anchor=\"middle\">" +
                       day_of(midnight) + "</text>\n";
        }
        ++tick;
        // From the day's noon: a day of 23 or 25 hours lands on no other.
        midnight = next_midnight(midnight + (every - 1) * day + day / 2);
    }
    if (view.times.due) {
        drawing += mark(at, *view.times.due, "due", "due", 0, ink, "4 3", 2);
    }
    if (view.times.closes) {
        drawing += mark(at, *view.times.closes, "closes", "closes", 1, closing_red, "", 2);
    }
    drawing += mark(at, view.now, "now", "now", 2, now_violet, "", 1) +
               "<path class=\"now\" d=\"M" + number(at.x(view.now)) + " " + number(bottom) +
               " l-5 9 h10 z\" fill=\"" + now_violet + "\"/>\n";
    // Each own closing time within the term a tick below the axis; those
    // past its end one tick at the edge, with their count.
    std::size_t past_the_end = 0;
    for (const unix_seconds closes : view.extended_closes) {
        if (closes > to) {
            ++past_the_end;
            continue;
        }
        drawing += "<line class=\"extended\" x1=\"" + number(at.x(closes)) + "\" y1=\"" +
                   number(bottom) + "\" x2=\"" + number(at.x(closes)) + "\" y2=\"" +
                   number(bottom + 10) + "\" stroke=\"" + closing_red + "\" stroke-width=\"2\"/>\n";
    }
    if (past_the_end > 0) {
        drawing += "<path class=\"extended-past\" d=\"M" + number(right + 2) + " " +
                   number(bottom - 6) + " l8 6 l-8 6 z\" fill=\"" + closing_red +
                   "\"/>\n<text class=\"extended-past\" x=\"" + number(width - 2) + "\" y=\"" +
                   number(bottom + 26) + "\" text-anchor=\"end\" fill=\"" + closing_red + "\">+" +
                   std::to_string(past_the_end) + "</text>\n";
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
    double key = left;
    for (const series& each : lines) {
        drawing += "<line x1=\"" + number(key) + "\" y1=\"270\" x2=\"" + number(key + 24) +
                   "\" y2=\"270\" stroke=\"" + each.colour + "\" stroke-width=\"3\"" +
                   (*each.dashes ? std::string(" stroke-dasharray=\"") + each.dashes + "\"" : "") +
                   "/>\n<text x=\"" + number(key + 30) + "\" y=\"275\">" + each.name + "</text>\n";
        key += 150;
    }

    std::string extensions;
    if (!view.extended_closes.empty()) {
        const std::string past = std::to_string(past_the_end);
        extensions = count_of(view.extended_closes.size()) + " with a closing time of their own" +
                     (past_the_end == 0 ? " (the ticks below the axis)."
                      : past_the_end == view.extended_closes.size()
                          ? ", after the axis' end (+" + past + " at its edge)."
                          : ": " + past + " after the axis' end (+" + past +
                                " at its edge), the others the ticks below it.");
    }
    return "<figure class=\"term-chart\">\n<svg role=\"img\" aria-labelledby=\"term-chart-title\" "
           "aria-describedby=\"term-chart-caption\" viewBox=\"0 0 " +
           number(width) + " 290\" width=\"100%\" font-size=\"16\" fill=\"" + ink +
           "\" font-family=\"system-ui, sans-serif\">\n<title id=\"term-chart-title\">The term "
           "day by day: students who downloaded, handed in and answered correctly</title>\n" +
           drawing + "</svg>\n<figcaption id=\"term-chart-caption\">\n" + caption +
           (extensions.empty() ? "" : paragraph(extensions)) + "</figcaption>\n</figure>\n";
}
