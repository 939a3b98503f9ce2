/*
 * Builds the instructor's comparison of batch and LMS: the contexts kept in the database say which
 * lists to read, and their learners are gathered into one list before compare_classes sees them.
 * newcomers_roster then turns the learners found in no batch row into a table that can be added to
 * it.
 */
#include "serve/lti/class_report.h"

#include "files/csv.h"

class_report report_on_classes(const batch& folder, lti_store& database,
                               const std::vector<lti_platform>& platforms, platform_tokens& tokens,
                               const platform_tokens::sender& send, unix_seconds now) {
    class_report report;
    const std::vector<lms_context> contexts = database.contexts();
    if (contexts.empty()) {
        report.failure = "no launch has come from an LMS yet: the first brings the address of "
                         "its class list";
        return report;
    }
    std::vector<lms_member> learners;
    for (const lms_context& context : contexts) {
        // A context whose platform is not among `platforms` is passed over, without a failure.
        if (const lti_platform* platform =
                platform_of(platforms, context.issuer, context.client_id)) {
            const std::vector<lms_member> listed =
                lms_learners(*platform, context.memberships_url, tokens, send, now, report.failure);
            // One list that fails ends the report with its difference empty, since students of
            // that context would otherwise seem to have left the LMS.
            if (!report.failure.empty()) {
                return report;
            }
            learners.insert(learners.end(), listed.begin(), listed.end());
        }
    }
    std::map<std::string, std::string> bound;
    for (const auto& [binding, student_id] : database.bindings()) {
        bound[binding.issuer + '\n' + binding.subject] = student_id;
    }
    report.difference = compare_classes(folder, learners, bound);
    return report;
}

std::string newcomers_roster(const batch& folder, const std::vector<lms_member>& not_in_batch) {
    std::vector<std::vector<std::string>> rows{{folder.id_column, "name", "email"}};
    for (const lms_member& member : not_in_batch) {
        // Without a student ID a member has nothing for the ID column, so they are left out.
        if (!member.sourcedid.empty()) {
            rows.push_back({member.sourcedid, member.name, member.email});
        }
    }
    // A single row is the header alone: nobody to add gives an empty text, not a table without
    // rows.
    return rows.size() == 1 ? "" : table_text(rows, folder.style);
}
