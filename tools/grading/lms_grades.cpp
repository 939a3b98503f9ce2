/*
 * Writes each student's points into a table shaped like the class list kept with the batch,
 * reduced to its identifying columns and the one for the points. Points come from points_of and
 * are scaled by whole-number arithmetic on digit strings, so no binary rounding enters them.
 * Points possible found in the class list are used only if valid_points_possible accepts them,
 * since the arithmetic itself checks nothing.
 */
#include "grading/lms_grades.h"

#include "base/refusal.h"
#include "batch_format.h"
#include "files/csv.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 6> canvas_identifying = {
    "Student", "ID", "SIS User ID", "SIS Login ID", "Integration ID", "Section"};

// Either of the two SIS columns is enough to tell a Canvas gradebook.
bool is_canvas(const std::vector<std::string>& header) {
    return std::find(header.begin(), header.end(), "SIS User ID") != header.end() ||
           std::find(header.begin(), header.end(), "SIS Login ID") != header.end();
}

// A decimal as its digits without the point, and how many followed it.
struct decimal {
    std::string digits;
    std::size_t places;
};

// "2.25" gives "225" and 2, "10" gives "10" and 0. The text must already be known to be a decimal.
decimal decimal_of(const std::string& text) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos) {
        return {text, 0};
    }
    return {text.substr(0, point) + text.substr(point + 1), text.size() - point - 1};
}

// The product of two digit strings, by long multiplication.
std::string product(const std::string& one, const std::string& other) {
    // The result is as wide as both factors together, leading zeros included: "075" times "3" is
    // "0225". scaled_points needs that fixed width to put the point back.
    std::vector<int> digits(one.size() + other.size(), 0);
    for (std::size_t i = one.size(); i-- > 0;) {
        for (std::size_t j = other.size(); j-- > 0;) {
            digits[i + j + 1] += (one[i] - '0') * (other[j] - '0');
        }
    }
    // Carries wait until here and run from the right, so each reaches a place not yet reduced. The
    // first place needs no carry out, as the product fits the width.
    for (std::size_t k = digits.size(); k-- > 1;) {
        digits[k - 1] += digits[k] / 10;
        digits[k] %= 10;
    }
    std::string text;
    for (const int digit : digits) {
        text += static_cast<char>('0' + digit);
    }
    return text;
}

// The Points Possible of `column`, as the option or the class list gives it.
std::string possible_of(const roster& list, std::size_t column, const std::string& given) {
    // The size is tested before the row is indexed. A list without the row, or a column past its
    // end, gives the empty string, which leaves the points unscaled.
    if (!given.empty() || list.points_possible.size() <= column) {
        return given;
    }
    const std::string listed = trimmed(list.points_possible[column]);
    return valid_points_possible(listed) ? listed : "";
}

} // namespace

bool valid_points_possible(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string places = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // At most six digits before the point and four after it. "10." and ".5" are refused, and so is
    // a second point, which lands among the places and is no digit.
    return !whole.empty() && whole.size() <= 6 && digits(whole) && places.size() <= 4 &&
           digits(places) && (point == std::string::npos || !places.empty());
}

std::set<std::string> listed_points_possible(const roster& list) {
    std::set<std::string> listed;
    for (const std::string& cell : list.points_possible) {
        const std::string points = trimmed(cell);
        if (valid_points_possible(points)) {
            // Multiplying by 1 only brings the text to one form, so 10 and 10.00 are listed once.
            listed.insert(scaled_points("1", points));
        }
    }
    return listed;
}

std::string scaled_points(const std::string& points, const std::string& possible) {
    const decimal one = decimal_of(points);
    const decimal other = decimal_of(possible);
    std::string digits = product(one.digits, other.digits);
    const std::size_t places = one.places + other.places;
    // For 0.75 of 3 the product "0225" has two places: "02" and "25", then 2.25. Each factor needs
    // a digit before its point, or the whole part could be empty here.
    std::string whole = digits.substr(0, digits.size() - places);
    std::string fraction = digits.substr(digits.size() - places);
    // When all digits are zeros the search finds none, and the minimum leaves one 0 standing.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    return whole + (fraction.empty() ? "" : "." + fraction);
}

std::vector<std::vector<std::string>>
lms_table(const std::vector<graded>& rows, const batch& folder, const grading_rule& rule,
          const std::string& column, const std::string& points_possible, unix_seconds now) {
    if (!folder.roster_copy) {
        throw refusal((folder.dir / batch_format::roster_copy).string() +
                      ": does not exist, so --lms-column has no class list to write into; "
                      "leave it out, or make the batch from the LMS's class list");
    }
    const roster& list = *folder.roster_copy;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < list.header.size(); ++i) {
        const bool identifying =
            is_canvas(list.header) ? std::find(canvas_identifying.begin(), canvas_identifying.end(),
                                               list.header[i]) != canvas_identifying.end()
                                   : i == list.id_column;
        // If the points column has the name of an identifying one, that one is dropped, so the
        // name appears once in the header.
        if (identifying && list.header[i] != column) {
            kept.push_back(i);
        }
    }
    std::vector<std::vector<std::string>> table(1);
    for (std::size_t i : kept) {
        table.front().push_back(list.header[i]);
    }
    table.front().push_back(column);
    const auto in_list = std::find(list.header.begin(), list.header.end(), column);
    // A column not in the class list gives the index just past its header.
    const std::string possible =
        possible_of(list, static_cast<std::size_t>(in_list - list.header.begin()), points_possible);
    // Student i and row i are paired by position, with no ID compared, so the rows must be in the
    // order of the class list. Rows beyond its last student are not written.
    for (std::size_t i = 0; i < list.students.size() && i < rows.size(); ++i) {
        std::vector<std::string> cells;
        for (std::size_t at : kept) {
            cells.push_back(list.students[i].fields[at]);
        }
        const graded& row = rows[i];
        // Without a closing time hand-ins stay open, so a student who sent nothing keeps an empty
        // cell. Untimed grading counts as not open and gives them 0.
        const bool open = rule.timed && !rule.times_of(row.student_id).closed(now);
        const std::string points = points_of(row, rule);
        cells.push_back(row.answers == 0 && open ? ""
                        : possible.empty()       ? points
                                                 : scaled_points(points, possible));
        table.push_back(std::move(cells));
    }
    return table;
}
