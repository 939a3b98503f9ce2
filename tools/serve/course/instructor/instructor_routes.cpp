#include "serve/course/instructor/instructor_routes.h"

#include "base/refusal.h"
#include "batch/students_table.h"
#include "files/csv.h"
#include "files/kernel_random.h"
#include "files/sha256.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/pages/pages.h"
#include "serve/course/pages/term_chart.h"
#include "serve/site/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether a key of state_.failures_per_address_and_id_ ("ADDRESS ID") is of
// `student_id`, from any address.
std::function<bool(const std::string&)> keyed_with(const std::string& student_id) {
    return [any_address = " " + student_id](const std::string& key) {
        return key.size() > any_address.size() &&
               key.compare(key.size() - any_address.size(), std::string::npos, any_address) == 0 &&
               key.find(' ') == key.size() - any_address.size() &&
               key.compare(0, key.find(' '), "device") != 0;
    };
}

} // namespace

http_response instructor_routes::instructor_sign_in(const http_request& request) {
    long long wait = 0;
    if (!state_.right_token(request, trimmed(request.form("token")), wait)) {
        return wait > 0 ? too_many(wait, "Too many failed sign-ins")
                        : page(instructor_sign_in_page("That is not the token."));
    }
    return state_.with_session({"", state_.token_digest_, new_form_token()}, request.client,
                               see_other("/instructor"));
}

std::vector<class_row> instructor_routes::class_rows(const batch& folder,
                                                     const std::optional<std::string>& only) {
    const std::vector<graded> rows = state_.summary_.decided(folder, only);
    const std::map<std::string, class_summary::of_student> seen = state_.summary_.students();
    const std::map<std::string, unix_seconds> downloads = state_.database_.first_downloads();
    const std::map<std::string, std::string> lms_scores = state_.lms_.score_states();
    const std::set<std::string> several = state_.lms_.bound_to_several();
    std::vector<class_row> shown;
    for (std::size_t i = 0, next = 0; i < folder.sets.size(); ++i) {
        if (only && folder.sets[i].params.student_id != *only) {
            continue;
        }
        const graded& row = rows[next++];
        class_row one{row.student_id,
                      student_name(folder, i),
                      student_email(folder, i),
                      student_login(folder, i),
                      row.result,
                      row.answers,
                      std::nullopt,
                      std::nullopt,
                      row.late,
                      false,
                      0,
                      std::nullopt,
                      std::nullopt,
                      ""};
        const auto theirs = seen.find(row.student_id);
        if (theirs != seen.end()) {
            one.last_hand_in = theirs->second.last_hand_in;
            one.shared = !theirs->second.shared_password_of.empty();
            one.late_hand_ins = theirs->second.late_hand_ins;
        }
        one.own_times = state_.extension_of(row.student_id);
        if (one.own_times) {
            one.own_closes = state_.times_of(row.student_id).closes;
        }
        if (const auto scored = lms_scores.find(row.student_id); scored != lms_scores.end()) {
            one.lms_score = scored->second;
        }
        one.several_lms_users = several.count(row.student_id) != 0;
        const auto downloaded = downloads.find(row.student_id);
        if (downloaded != downloads.end()) {
            one.first_download = downloaded->second;
        }
        shown.push_back(std::move(one));
    }
    return shown;
}

namespace {

// The term's chart from the class's rows: the firsts of the students of the
// batch alone.
term_chart_view term_of(const std::vector<class_row>& rows,
                        const std::map<std::string, class_summary::of_student>& seen,
                        const deadlines& times, unix_seconds now) {
    term_chart_view view;
    view.students = rows.size();
    view.times = times;
    view.now = now;
    for (const class_row& row : rows) {
        if (row.first_download) {
            view.first_downloads.push_back(*row.first_download);
        }
        if (row.own_closes) {
            view.extended_closes.push_back(*row.own_closes);
        }
        const auto theirs = seen.find(row.student_id);
        if (theirs != seen.end() && theirs->second.first_hand_in) {
            view.first_hand_ins.push_back(*theirs->second.first_hand_in);
        }
        if (theirs != seen.end() && theirs->second.first_correct) {
            view.first_correct.push_back(*theirs->second.first_correct);
        }
    }
    return view;
}

} // namespace

http_response instructor_routes::class_page(const http_request& request,
                                            const std::optional<session>& signed_in) {
    const std::shared_ptr<const batch> folder = state_.batch_.current();
    const std::vector<class_row> rows = class_rows(*folder);
    const unix_seconds now = state_.now_();
    return page(
        instructor_page(rows, request.query_field("sort"), signed_in ? signed_in->form_token : "",
                        state_.settings_.times, now,
                        {state_.lms_.registered(), state_.lms_.connected_courses(),
                         state_.lms_.activities_without_grades()},
                        term_of(rows, state_.summary_.students(), state_.settings_.times, now)));
}

http_response instructor_routes::disconnect_lms_course(const http_request& request,
                                                       const std::optional<session>&) {
    if (inside_a_frame(request)) {
        return confirm_elsewhere(request);
    }
    act(request);
    return see_other("/instructor");
}

http_response instructor_routes::student_list_of(const http_request& request,
                                                 const std::optional<session>&) {
    const std::string name = request.path.substr(std::strlen(lists_prefix));
    for (const student_list& list : student_lists) {
        if (name == list.path) {
            return page(student_list_page(list, class_rows(*state_.batch_.current())));
        }
    }
    return page(refusal_page_for(404), 404);
}

// A CSV file to download, in the batch's style.
http_response csv_file(const std::vector<std::vector<std::string>>& table, const batch& folder,
                       const char* name) {
    http_response response;
    response.body = table_text(table, folder.style);
    return response.with("Content-Type", "text/csv; charset=utf-8")
        .with("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
}

http_response instructor_routes::record_table(const http_request&, const std::optional<session>&) {
    http_response response;
    response.made_while_sent =
        [this, folder = state_.batch_.current(), each_hand_in = state_.rule(false)](
            const http_response::piece_taker& put) { record_rows(*folder, each_hand_in, put); };
    return response.with("Content-Type", "text/csv; charset=utf-8")
        .with("Content-Disposition", "attachment; filename=\"record.csv\"");
}

// Pieces of this many bytes: a few rows each, and the header row alone first.
constexpr std::size_t record_piece = 16 * 1024;

void instructor_routes::record_rows(const batch& folder, const grading_rule& each_hand_in,
                                    const http_response::piece_taker& put) {
    const class_summary::sets_by_id sets = class_summary::sets_of(folder);
    // Row by row into the text, sent a piece at a time as it grows: what it
    // costs, and holds, is the same for each event.
    const table_style& style = folder.style;
    std::string text;
    const auto add_row = [&](const std::vector<std::string>& cells) {
        const std::string line = spreadsheet_line(cells, style.separator);
        text.append(line, 0, line.size() - 1).append(style.line_end);
    };
    text = table_text({}, style); // the byte-order mark, where the class list had one
    add_row({"time", "student_id", "event", "address", "result", "owner_set", "late"});
    if (!put(text)) {
        return;
    }
    text.clear();
    std::vector<std::string> cells;
    bool taken = true;
    state_.database_.record([&](const course_store::recorded& each) {
        static constexpr const char* events[] = {"sign-in", "sign-in", "first download", "hand-in"};
        cells = {each.sent.at ? iso_time(*each.sent.at) : "", each.sent.student_id,
                 events[static_cast<int>(each.what)], each.address};
        if (each.what == course_store::recorded::kind::hand_in) {
            const graded row = state_.summary_.judged(folder, sets, each.sent, each_hand_in);
            cells.insert(cells.end(),
                         {row.result, row.owner ? row.owner->number : "", row.late ? "yes" : "no"});
        } else {
            const bool failed = each.what == course_store::recorded::kind::failed_sign_in;
            cells.insert(cells.end(), {failed ? "failed" : "", "", ""});
        }
        add_row(cells);
        if (text.size() >= record_piece) {
            taken = put(text);
            text.clear();
        }
        return taken;
    });
    if (taken && !text.empty()) {
        put(text);
    }
}

http_response instructor_routes::lms_class(const http_request&, const std::optional<session>&) {
    return page(lms_class_page(state_.lms_.class_lists(state_.now_())));
}

http_response instructor_routes::grades(const http_request&, const std::optional<session>&) {
    const std::shared_ptr<const batch> folder = state_.batch_.current();
    return csv_file(grades_table(state_.decided(*folder), *folder, state_.rule(true), false),
                    *folder, "grades.csv");
}

namespace {

// A student's action as its path names it: the student's ID, and the action
// ("/renew-code", "/lift-lock", "/extend", "/unbind"), or none for their page.
struct student_action {
    std::string student_id;
    std::string action;
};

student_action student_action_of(const std::string& path) {
    const std::string rest = path.substr(std::strlen(students_prefix));
    const std::size_t slash = rest.find('/');
    return {rest.substr(0, slash), slash == std::string::npos ? "" : rest.substr(slash)};
}

bool is_action(const std::string& action) {
    return action == "/renew-code" || action == "/lift-lock" || action == "/extend" ||
           action == "/unbind";
}

} // namespace

http_response instructor_routes::student_record(const http_request& request,
                                                const std::optional<session>& signed_in) {
    const auto [student_id, action] = student_action_of(request.path);
    if (!state_.set_of(student_id) || request.reads() != action.empty() ||
        (!request.reads() && request.method != "POST") || (!action.empty() && !is_action(action))) {
        return page(refusal_page_for(404), 404);
    }
    if (action.empty()) {
        const std::string key = request.query_field("notice");
        return record_page(signed_in, student_id,
                           key.empty() ? "" : state_.notices_.show(key).value_or(""));
    }
    if (inside_a_frame(request)) {
        return confirm_elsewhere(request);
    }
    const action_done done = act(request);
    if (done.refused) {
        http_response kept_as_it_was = record_page(signed_in, student_id, done.first);
        kept_as_it_was.status = 400;
        return kept_as_it_was;
    }
    return see_other(request.path.substr(0, request.path.size() - action.size()) +
                     "?notice=" + state_.notices_.keep(done.first, done.again));
}

instructor_routes::action_done instructor_routes::act(const http_request& request) {
    if (request.path == "/instructor/lms-courses/disconnect") {
        state_.lms_.disconnect(
            {"", request.form("issuer"), request.form("client_id"), request.form("context_id")});
        log_line("the instructor disconnected an LMS course from the course");
        const std::string done = "The LMS course is disconnected.";
        return {done, done, false};
    }
    const auto [student_id, action] = student_action_of(request.path);
    if (!state_.set_of(student_id)) {
        const std::string gone = "Nothing done: " + student_id + " is no longer in the batch.";
        return {gone, gone, true};
    }
    if (action == "/extend") {
        bool refused = false;
        const std::string done = extend(request, student_id, refused);
        return {done, done, refused};
    }
    if (action == "/unbind") {
        state_.lms_.unbind(student_id);
        const std::string undone = "The LMS's users are no longer bound to " + student_id + ".";
        return {undone, undone, false};
    }
    if (action == "/lift-lock") {
        state_.failures_per_id_.forget(
            [&id = student_id](const std::string& key) { return key == id; });
        state_.failures_per_address_and_id_.forget(keyed_with(student_id));
        const std::string lifted =
            "The sign-in lock is lifted: " + student_id + " can sign in again at once.";
        return {lifted, lifted, false};
    }
    renewed_code renewed;
    try {
        renewed = renew_listed_code(*state_.batch_.current(), student_id);
    } catch (const refusal& busy) {
        const std::string not_renewed = std::string("Not renewed: ") + busy.what() + ".";
        return {not_renewed, not_renewed, true};
    }
    const std::string listed = renewed.listed_in.string();
    return {"New access code for " + student_id + ": " + renewed.code +
                " (shown only here; also in " + listed + "). The old code no longer signs in.",
            "The new access code for " + student_id + " was shown once, on this page; it is in " +
                listed + ". The old code no longer signs in.",
            false};
}

std::string instructor_routes::what_it_does(const http_request& asked) {
    if (asked.path == "/instructor/lms-courses/disconnect") {
        std::string name = asked.form("context_id");
        for (const connected_lms_course& each : state_.lms_.connected_courses()) {
            if (each.issuer == asked.form("issuer") && each.client_id == asked.form("client_id") &&
                each.context_id == asked.form("context_id")) {
                name = each.name;
            }
        }
        return "Disconnect the LMS course " + name +
               ": its launches sign nobody in and get no points, until its instructor connects "
               "it again.";
    }
    const auto [student_id, action] = student_action_of(asked.path);
    const std::string student = "student ID " + student_id;
    if (action == "/renew-code") {
        return "Renew the access code of " + student +
               ": the old code stops signing in at once, and the sessions it signed in end.";
    }
    if (action == "/lift-lock") {
        return "Lift the sign-in lock of " + student + ", so that they can sign in again at once.";
    }
    if (action == "/unbind") {
        return "Undo the binding of the LMS's users to " + student + ".";
    }
    const std::string due = trimmed(asked.form("due"));
    const std::string closes = trimmed(asked.form("closes"));
    return due.empty() ? "Take back the extension of " + student + ": the course's times hold."
                       : "Give " + student + " their own times: due " + due +
                             (closes.empty() ? "" : ", hand-ins closing " + closes) + ".";
}

http_response instructor_routes::confirm_elsewhere(const http_request& request) {
    return page(confirm_elsewhere_page(what_it_does(request),
                                       state_.asked_in_frames_.keep(request, state_.now_())));
}

http_response instructor_routes::confirm(const http_request& request) {
    // Never shown in a frame, and never confirmed from inside one.
    const auto own_window = [](http_response answer) {
        return answer.with("Content-Security-Policy", content_security_policy())
            .with("X-Frame-Options", "DENY");
    };
    const std::string key = request.form("key");
    if (inside_a_frame(request)) {
        return own_window(page(confirmed_page("Nothing done: a confirmation is taken in a window "
                                              "of its own, never inside a frame.",
                                              true),
                               403));
    }
    if (request.form("confirmed") != "yes") {
        const std::optional<http_request> asked = state_.asked_in_frames_.find(key, state_.now_());
        return own_window(asked ? page(confirmation_page(what_it_does(*asked), key))
                                : page(confirmed_page("", false), 400));
    }
    const std::optional<http_request> asked = state_.asked_in_frames_.take(key, state_.now_());
    if (!asked) {
        return own_window(page(confirmed_page("", false), 400));
    }
    const action_done done = act(*asked);
    return own_window(page(confirmed_page(done.first, done.refused), done.refused ? 400 : 200));
}

std::string instructor_routes::extend(const http_request& request, const std::string& student_id,
                                      bool& refused) {
    const std::string due_text = trimmed(request.form("due"));
    const std::string closes_text = trimmed(request.form("closes"));
    if (due_text.empty()) {
        state_.database_.keep_extension(student_id, std::nullopt);
        state_.take_up_extensions();
        return "No extension for " + student_id + ": the course's times hold.";
    }
    const std::optional<unix_seconds> due = given_time(due_text);
    const std::optional<unix_seconds> closes =
        closes_text.empty() ? std::nullopt : given_time(closes_text);
    refused = true;
    if (!due || (!closes_text.empty() && !closes)) {
        return "Not extended: \"" + (due ? closes_text : due_text) + "\" is no time; give one as " +
               time_forms + ", in the years " + given_years + ".";
    }
    const deadlines own = extended(state_.settings_.times, {*due, closes});
    if (own.closes && *own.closes < *due) {
        return "Not extended: hand-ins would close (" + page_time(*own.closes) +
               ") before the due time; give a closing time at or after it.";
    }
    refused = false;
    state_.database_.keep_extension(student_id, extension{*due, closes});
    state_.take_up_extensions();
    return "Extended: " + student_id + " is due " + page_time(*due) +
           (own.closes ? ", and their hand-ins close " + page_time(*own.closes) : "") + ".";
}

http_response instructor_routes::record_page(const std::optional<session>& signed_in,
                                             const std::string& student_id,
                                             const std::string& notice) {
    const std::shared_ptr<const batch> folder = state_.batch_.current();
    const std::vector<class_row> rows = class_rows(*folder, student_id);
    const auto row = rows.begin();
    if (row == rows.end()) {
        return page(refusal_page_for(404), 404); // gone from the batch since the request came
    }
    // Their hand-ins as judged when they came: the page costs what they do.
    std::vector<graded> theirs = state_.summary_.judged(
        *folder, state_.database_.submissions_of(student_id), state_.rule(false));
    std::vector<sign_in_lock> locks;
    if (const long long held = state_.failures_per_id_.wait_for(student_id); held > 0) {
        locks.push_back({"", false, held});
    }
    const std::string any_address = " " + student_id;
    for (const auto& [key, held] :
         state_.failures_per_address_and_id_.held(keyed_with(student_id))) {
        locks.push_back({key.substr(0, key.size() - any_address.size()), false, held});
    }
    std::vector<course_store::failed_sign_in> failed;
    std::set<std::string> tried_from;
    for (course_store::failed_sign_in& each : state_.database_.failed_sign_ins_of(
             student_id, state_.now_() - std::chrono::seconds(limits::failure_window).count())) {
        tried_from.insert(each.address);
        failed.push_back(std::move(each));
    }
    for (const auto& [address, held] : state_.failures_per_address_.held(
             [&](const std::string& key) { return tried_from.count(key) != 0; })) {
        locks.push_back({address, true, held});
    }
    if (locks.empty()) {
        failed.clear(); // shown while a lock holds
    }
    std::map<std::string, std::string> owner_names;
    for (const graded& each : theirs) {
        if (each.owner) {
            owner_names.emplace(
                each.owner->params.student_id,
                student_name(*folder, static_cast<std::size_t>(each.owner - folder->sets.data())));
        }
    }
    return page(student_record_page(
        {*row, std::move(theirs), signed_in ? signed_in->form_token : "", notice, std::move(locks),
         std::move(failed), state_.settings_.zone, state_.lms_.launches_as(student_id),
         state_.lms_.bindings_ever(student_id), std::move(owner_names)}));
}
