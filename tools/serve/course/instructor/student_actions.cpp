/*
 * Shows one student's record and carries out the instructor's actions: renewing a code, lifting a
 * lock, extending times, undoing an LMS binding, and disconnecting an LMS course. A request that
 * does not come from a frame goes straight to `act`, and a student's action that succeeds sends
 * the browser back to the record with the key of a notice. One from inside a frame goes to
 * confirm_elsewhere, which keeps it and gives out a key; `confirm` then shows it, and on a second
 * request takes it and calls the same `act`. What `act` does can thus happen some time after the
 * first checks, so it looks the student up again.
 */
#include "serve/course/instructor/instructor_routes.h"

#include "base/refusal.h"
#include "batch/students_table.h"
#include "files/text.h"
#include "serve/course/pages/instructor_pages.h"
#include "serve/course/pages/pages.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"

#include <cstring>

// One student's record for the instructor and the actions on it, and the
// LMS course's disconnect: each done at once, or, asked for inside an LMS's
// frame, kept until it is confirmed in a window of its own.
namespace {

// A student's action as its path names it: the student's ID, and the action
// ("/renew-code", "/lift-lock", "/extend", "/unbind"), or none for their page.
struct student_action {
    std::string student_id;
    std::string action;
};

// "/instructor/students/1001/extend" gives "1001" and "/extend"; without a further slash the
// action is empty. A slash at the end gives the action "/", which is_action does not know. The
// path must begin with students_prefix, or substr may throw.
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

http_response instructor_routes::disconnect_lms_course(const http_request& request,
                                                       const std::optional<session>&) {
    if (inside_a_frame(request)) {
        return confirm_elsewhere(request);
    }
    // The result is not needed: this branch of `act` never refuses, and the class page is where
    // the instructor goes next.
    act(request);
    return see_other("/instructor");
}

http_response instructor_routes::student_record(const http_request& request,
                                                const std::optional<session>& signed_in) {
    const auto [student_id, action] = student_action_of(request.path);
    // The record itself may only be read and an action only be posted, so that following a link
    // changes nothing. A wrong method, an unknown action and an unknown student all get the same
    // 404.
    if (!state_.set_of(student_id) || request.reads() != action.empty() ||
        (!request.reads() && request.method != "POST") || (!action.empty() && !is_action(action))) {
        return page(refusal_page_for(404), 404);
    }
    if (action.empty()) {
        // A key that finds no notice, such as one dropped for newer ones, shows the record without
        // a notice rather than failing.
        const std::string key = request.query_field("notice");
        return record_page(signed_in, student_id,
                           key.empty() ? "" : state_.notices().show(key).value_or(""));
    }
    if (inside_a_frame(request)) {
        return confirm_elsewhere(request);
    }
    const action_done done = act(request);
    // A refusal changed nothing, so it is shown in the answer itself, with no redirect and no
    // notice kept.
    if (done.refused) {
        http_response kept_as_it_was = record_page(signed_in, student_id, done.first);
        kept_as_it_was.status = 400;
        return kept_as_it_was;
    }
    // Cutting the action off the end of the path leaves the student's page:
    // "/instructor/students/1001/extend" becomes "/instructor/students/1001". The GET that follows
    // shows the notice, and a reload of it does not post the action again.
    return see_other(request.path.substr(0, request.path.size() - action.size()) +
                     "?notice=" + state_.notices().keep(done.first, done.again));
}

// Counts on its callers for a known action: whatever is not named in a branch ends in renewing the
// code. student_record checks is_action first, and `confirm` passes on only requests kept after
// such a check. A new action needs its place in is_action and a branch both here and in
// what_it_does.
instructor_routes::action_done instructor_routes::act(const http_request& request) {
    if (request.path == "/instructor/lms-courses/disconnect") {
        state_.lms().disconnect(
            {"", request.form("issuer"), request.form("client_id"), request.form("context_id")});
        log_line("the instructor disconnected an LMS course from the course");
        const std::string done = "The LMS course is disconnected.";
        return {done, done, false};
    }
    const auto [student_id, action] = student_action_of(request.path);
    // An action kept for confirmation may be done well after it was asked for, and the batch may
    // have lost the student by then.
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
        state_.lms().unbind(student_id);
        const std::string undone = "The LMS's users are no longer bound to " + student_id + ".";
        return {undone, undone, false};
    }
    if (action == "/lift-lock") {
        state_.sign_ins().lift_lock(student_id);
        const std::string lifted =
            "The sign-in lock is lifted: " + student_id + " can sign in again at once.";
        return {lifted, lifted, false};
    }
    renewed_code renewed;
    try {
        renewed = renew_listed_code(*state_.students(), student_id);
    } catch (const refusal& busy) {
        const std::string not_renewed = std::string("Not renewed: ") + busy.what() + ".";
        return {not_renewed, not_renewed, true};
    }
    const std::string listed = renewed.listed_in.string();
    // The two texts differ only for this action: the first holds the code, and the second, for a
    // reload, says where to find it.
    return {"New access code for " + student_id + ": " + renewed.code +
                " (shown only here; also in " + listed + "). The old code no longer signs in.",
            "The new access code for " + student_id + " was shown once, on this page; it is in " +
                listed + ". The old code no longer signs in.",
            false};
}

std::string instructor_routes::what_it_does(const http_request& asked) {
    if (asked.path == "/instructor/lms-courses/disconnect") {
        // The course is named by its context_id unless a connected one matches in issuer,
        // client_id and context_id together; one already disconnected is thus still described.
        std::string name = asked.form("context_id");
        for (const connected_lms_course& each : state_.lms().connected_courses()) {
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
    // What is left is "/extend". The times are quoted as they were typed, since `extend` reads
    // them only once the action is confirmed; a blank due time means taking the extension back, as
    // it does there.
    const std::string due = trimmed(asked.form("due"));
    const std::string closes = trimmed(asked.form("closes"));
    return due.empty() ? "Take back the extension of " + student + ": the course's times hold."
                       : "Give " + student + " their own times: due " + due +
                             (closes.empty() ? "" : ", hand-ins closing " + closes) + ".";
}

// Does nothing of the action itself: the key goes into the page, and the request waits under it
// until it is confirmed or its time runs out.
http_response instructor_routes::confirm_elsewhere(const http_request& request) {
    return page(confirm_elsewhere_page(what_it_does(request),
                                       state_.asked_in_frames().keep(request, state_.now()),
                                       framed_action_lifetime()));
}

// Called twice for one action: first without "confirmed", to show what would be done, then with
// "yes", to do it. An inside-a-frame request is turned away before the key is looked up, so the
// action goes on waiting for its own window.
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
                                              true, framed_action_lifetime()),
                               403));
    }
    if (request.form("confirmed") != "yes") {
        // `find` leaves the action waiting, so this page can be reloaded before the instructor
        // decides. A key that is unknown, already used or too old gets a 400.
        const std::optional<http_request> asked = state_.asked_in_frames().find(key, state_.now());
        return own_window(asked ? page(confirmation_page(what_it_does(*asked), key))
                                : page(confirmed_page("", false, framed_action_lifetime()), 400));
    }
    // `take` ends the wait before the action is done, so a second click finds nothing and cannot,
    // for instance, renew the code twice.
    const std::optional<http_request> asked = state_.asked_in_frames().take(key, state_.now());
    if (!asked) {
        return own_window(page(confirmed_page("", false, framed_action_lifetime()), 400));
    }
    const action_done done = act(*asked);
    // Only the first text is used: the key is spent, so a repeated request cannot reach this line
    // to need the other.
    return own_window(page(confirmed_page(done.first, done.refused, framed_action_lifetime()),
                           done.refused ? 400 : 200));
}

std::string instructor_routes::extend(const http_request& request, const std::string& student_id,
                                      bool& refused) {
    const std::string due_text = trimmed(request.form("due"));
    const std::string closes_text = trimmed(request.form("closes"));
    // A blank due time takes the extension back, and a closing time given with it is ignored.
    // `refused` stays as the caller set it, false.
    if (due_text.empty()) {
        state_.extend(student_id, std::nullopt);
        return "No extension for " + student_id + ": the course's times hold.";
    }
    const std::optional<unix_seconds> due = given_time(due_text);
    // Empty both for a blank field and for text that is no time; the check below tells them apart
    // by closes_text, since a blank closing time is allowed.
    const std::optional<unix_seconds> closes =
        closes_text.empty() ? std::nullopt : given_time(closes_text);
    // Set ahead of the checks, so that each early return below counts as a refusal, and cleared
    // only once they have passed.
    refused = true;
    if (!due || (!closes_text.empty() && !closes)) {
        // Quotes the text at fault; if neither can be read, the due time is the one named.
        return "Not extended: \"" + (due ? closes_text : due_text) + "\" is no time; give one as " +
               time_forms + ", in the years " + given_years + ".";
    }
    // Checks the times the student would really have, worked out from the course's times and the
    // new ones, so a blank closing time is covered too. Closing at the very moment of the due time
    // is accepted.
    const deadlines own = extended(state_.term().times(), {*due, closes});
    if (own.closes && *own.closes < *due) {
        return "Not extended: hand-ins would close (" + page_time(*own.closes) +
               ") before the due time; give a closing time at or after it.";
    }
    refused = false;
    // Stores the times as given, not the combined ones in `own`: a blank closing time stays blank
    // in the extension.
    state_.extend(student_id, extension{*due, closes});
    return "Extended: " + student_id + " is due " + page_time(*due) +
           (own.closes ? ", and their hand-ins close " + page_time(*own.closes) : "") + ".";
}

http_response instructor_routes::record_page(const std::optional<session>& signed_in,
                                             const std::string& student_id,
                                             const std::string& notice) {
    // Held to the end of the method, because the judged hand-ins point to their owners inside this
    // batch's sets.
    const std::shared_ptr<const batch> folder = state_.students();
    const std::vector<class_row> rows = class_rows(*folder, student_id);
    const auto row = rows.begin();
    if (row == rows.end()) {
        return page(refusal_page_for(404), 404); // gone from the batch since the request came
    }
    // Their hand-ins as judged when they came: the page costs what they do.
    std::vector<graded> theirs = state_.summary().judged(
        *folder, state_.hand_ins().submissions_of(student_id), state_.term().rule(false));
    course_sign_ins::held_off held = state_.sign_ins().locks_of(student_id);
    std::map<std::string, std::string> owner_names;
    for (const graded& each : theirs) {
        if (each.owner) {
            // `owner` points into folder->sets, so its distance from the start is the set's index:
            // a pointer to the third set gives 2. That holds only because the hand-ins were judged
            // against this same batch. A repeated owner keeps the first entry.
            owner_names.emplace(
                each.owner->params.student_id,
                student_name(*folder, static_cast<std::size_t>(each.owner - folder->sets.data())));
        }
    }
    const course_limits& limits = state_.term().limits();
    // Filled by position, in the order of the view's fields. `theirs` can be moved from here
    // because the owners' names have already been gathered from it.
    return page(
        student_record_page({*row, std::move(theirs), signed_in ? signed_in->form_token : "",
                             notice, std::move(held.locks), std::move(held.failed),
                             limits.failure_window, limits.sign_ins_kept_per_student,
                             state_.term().zone(), state_.lms().launches_as(student_id),
                             state_.lms().bindings_ever(student_id), std::move(owner_names)}));
}
