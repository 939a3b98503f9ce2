/*
 * Lays the deadline options over times kept from before: an option that is given replaces its kept
 * value, the others stay, and the merged result is then checked as a whole.
 */
#include "commands/deadline_options.h"

namespace {

std::optional<unix_seconds> time_option(const parsed_arguments& parsed, const std::string& name,
                                        std::optional<unix_seconds> kept) {
    if (!parsed.given(name)) {
        return kept;
    }
    const std::string text = parsed.option(name, "");
    const std::optional<unix_seconds> at = given_time(text);
    if (!at) {
        throw usage_error(name + " takes a time in the years " + given_years + ", such as " +
                          time_forms + ", not \"" + text + "\"");
    }
    return at;
}

} // namespace

deadlines deadlines_given(const parsed_arguments& parsed, deadlines kept) {
    kept.due = time_option(parsed, "--due", kept.due);
    kept.closes = time_option(parsed, "--closes", kept.closes);
    kept.late_points = parsed.option("--late-points", kept.late_points);
    // Checked after the merge, so kept points pass the same test as points given here.
    if (!valid_points(kept.late_points)) {
        throw usage_error("--late-points takes a decimal from 0 to 1, such as 0.5, not \"" +
                          kept.late_points + "\"");
    }
    // A new due time is also held against a kept closing time, and the other way round. Equal
    // times pass, and with either one unset there is nothing to compare.
    if (kept.due && kept.closes && *kept.closes < *kept.due) {
        // Named as the instructor knows each: given here, or kept from before.
        const std::string due = parsed.given("--due") ? "--due" : "the due time recorded by serve";
        const std::string closes =
            parsed.given("--closes") ? "--closes" : "the closing time recorded by serve";
        throw usage_error(closes + " (" + page_time(*kept.closes) + ") comes before " + due + " (" +
                          page_time(*kept.due) + "); give " +
                          (parsed.given("--closes") ? "a closing time at or after it"
                                                    : "--closes too, at or after the due time"));
    }
    return kept;
}
