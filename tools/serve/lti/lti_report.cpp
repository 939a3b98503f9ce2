/*
 * Answers the instructor's pages from the LTI store, turning its records into lines of text and
 * small structs. The platforms are asked for through platforms_ at each call, so no list of them
 * is kept here. Class lists take calls to the LMS as well. Changes are handed on: an unbinding to
 * the store, a disconnect to the callback, changed points to the score sender.
 */
#include "serve/lti/lti_report.h"

#include "serve/lti/class_report.h"
#include "serve/web/page_frame.h"

#include <algorithm>

bool lti_report::registered() {
    return !platforms_().empty();
}

std::map<std::string, std::string> lti_report::score_states() {
    // Only the binding that holds: an earlier one's points are sent no more.
    std::set<std::string> current;
    // Issuer, user and student are joined by line breaks into one key, built the same way for each
    // score below. A score whose LMS user is now bound to another student therefore finds no
    // match.
    for (const auto& [binding, student_id] : store_.bindings()) {
        current.insert(binding.issuer + '\n' + binding.subject + '\n' + student_id);
    }
    std::map<std::string, std::string> states;
    for (const lti_score& score : store_.scores()) {
        if (current.count(score.issuer + '\n' + score.subject + '\n' + score.student_id) != 0) {
            // One text is kept per student: where several of their bindings hold, the score read
            // last replaces those before it.
            states[score.student_id] = std::string(text_of(score.state)) +
                                       (score.reason.empty() ? "" : " (" + score.reason + ")");
        }
    }
    return states;
}

std::vector<std::string> lti_report::launches_as(const std::string& student_id) {
    std::vector<std::string> lines;
    for (const lti_binding& each : store_.bindings_of(student_id)) {
        lines.push_back("as user " + each.subject + " of " + each.issuer + ", since " +
                        page_time(each.bound_at));
    }
    return lines;
}

std::vector<std::string> lti_report::bindings_ever(const std::string& student_id) {
    std::vector<std::string> lines;
    for (const lti_binding_made& each : store_.bindings_made(student_id)) {
        lines.push_back("LMS user " + each.subject + " of " + each.issuer + ", from " +
                        page_time(each.at) +
                        (each.how == binding_kind::by_code ? ", by the access code"
                                                           : ", by the LMS's ID number or e-mail"));
    }
    return lines;
}

std::set<std::string> lti_report::bound_to_several() {
    return store_.students_bound_to_several();
}

void lti_report::unbind(const std::string& student_id) {
    store_.unbind(student_id);
}

std::vector<connected_lms_course> lti_report::connected_courses() {
    std::vector<connected_lms_course> shown;
    for (const lms_course& each : store_.connected()) {
        // A title "Security 101" with the label "SEC101" reads "Security 101 (SEC101), " and then
        // the issuer; without a title the context ID stands in. The three IDs go along
        // unformatted, since disconnect needs them back.
        shown.push_back({(each.title.empty() ? each.context_id : each.title) +
                             (each.label.empty() ? "" : " (" + each.label + ")") + ", " +
                             each.issuer,
                         each.issuer, each.client_id, each.context_id});
    }
    return shown;
}

std::vector<std::string> lti_report::activities_without_grades() {
    std::vector<std::string> titles;
    for (const lti_line_item& each : store_.activities_without_grades()) {
        titles.push_back(each.title);
    }
    return titles;
}

// The course is named by issuer, client ID and context ID alone; the two texts are left empty, so
// the callback must not rely on them.
void lti_report::disconnect(const connected_lms_course& connected) {
    // The instructor's route logs it.
    disconnect_({connected.issuer, connected.client_id, connected.context_id, "", ""});
}

lms_class_lists lti_report::class_lists(unix_seconds now) {
    // Holding the pointer keeps this batch alive to the end of the method, so the report and the
    // newcomers' file are worked out from the same one.
    const std::shared_ptr<const batch> folder = course_.students();
    const class_report report =
        report_on_classes(*folder, store_, platforms_(), tokens_, send_, now);
    lms_class_lists lists;
    lists.failure = report.failure;
    for (const lms_member& member : report.difference.not_in_batch) {
        lists.newcomers.push_back(
            (member.sourcedid.empty() ? "(no student ID in the LMS)" : member.sourcedid) + " " +
            member.name + (member.email.empty() ? "" : " <" + member.email + ">"));
    }
    lists.gone = report.difference.not_in_lms;
    // The file is offered only when the report succeeded and the roster made from the newcomers
    // has something in it.
    if (report.failure.empty() &&
        !newcomers_roster(*folder, report.difference.not_in_batch).empty()) {
        lists.newcomers_file = "lms_newcomers.csv";
    }
    return lists;
}

std::string lti_report::framing_origins(bool launching) {
    const std::vector<lms_course> connected = store_.connected();
    std::vector<lti_platform> framing;
    for (const lti_platform& platform : platforms_()) {
        const bool serves =
            std::any_of(connected.begin(), connected.end(), [&](const lms_course& each) {
                // The issuer alone is not enough: one issuer may be registered under several
                // client IDs, and a course belongs to one of them.
                return each.issuer == platform.issuer && each.client_id == platform.client_id;
            });
        // A course's first launch comes before it is connected, so while launching every
        // registered platform counts.
        if (serves || launching) {
            framing.push_back(platform);
        }
    }
    return origins_that_may_frame(framing);
}

void lti_report::points_changed() {
    scores_.poke();
}
