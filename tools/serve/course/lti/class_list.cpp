/*
 * Fetches the learners of an LMS course and compares them with the students of the batch. The
 * database keeps one membership URL for each course, and lms_learners follows that URL page by
 * page with a token for the platform. compare_classes then matches each learner to a student and
 * collects those left over on either side.
 */
#include "serve/course/lti/class_list.h"

#include "serve/course/sqlite.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>

namespace {

constexpr const char* membership_scope =
    "https://purl.imsglobal.org/spec/lti-nrps/scope/contextmembership.readonly";
constexpr const char* learner = "http://purl.imsglobal.org/vocab/lis/v2/membership#Learner";

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The URL of the next page, from a Link header: <URL>; rel="next".
std::string next_page(const outbound_answer& answer) {
    // The quotes around next are optional, but rel must directly follow the URL. The header's name
    // is compared in lower case, so the answer must hold it that way.
    static const std::regex next(R"(<([^>]*)>\s*;\s*rel="?next"?)");
    for (const auto& [name, value] : answer.headers) {
        std::smatch found;
        if (name == "link" && std::regex_search(value, found, next)) {
            return found[1];
        }
    }
    return "";
}

} // namespace

void keep_context(sqlite3* db, const std::string& file, const lms_context& context) {
    run(db, file,
        "CREATE TABLE IF NOT EXISTS lti_contexts (issuer TEXT NOT NULL, client_id TEXT NOT "
        "NULL, context_id TEXT NOT NULL, memberships_url TEXT NOT NULL, PRIMARY KEY (issuer, "
        "client_id, context_id))");
    // A course already known only has its URL replaced. Its row keeps its rowid, so contexts_in
    // still lists courses in the order they were first added.
    statement(db, file,
              "INSERT INTO lti_contexts (issuer, client_id, context_id, memberships_url) VALUES "
              "(?, ?, ?, ?) ON CONFLICT (issuer, client_id, context_id) DO UPDATE SET "
              "memberships_url = excluded.memberships_url",
              {context.issuer, context.client_id, context.context_id, context.memberships_url})
        .step();
}

std::vector<lms_context> contexts_in(sqlite3* db, const std::string& file) {
    std::vector<lms_context> found;
    // The table is made by keep_context, so it may not exist yet, and selecting from it would then
    // fail. No table means no courses.
    statement has(db, file, "SELECT 1 FROM sqlite_master WHERE name = 'lti_contexts'", {});
    if (!has.step()) {
        return found;
    }
    statement select(db, file,
                     "SELECT issuer, client_id, context_id, memberships_url FROM lti_contexts "
                     "ORDER BY rowid",
                     {});
    while (select.step()) {
        found.push_back({select.text(0), select.text(1), select.text(2), select.text(3)});
    }
    return found;
}

// Gives the whole list or nothing: if any page fails, the learners already read are dropped. An
// empty list may also be a class without learners, so callers must look at failure.
std::vector<lms_member> lms_learners(const lti_platform& platform,
                                     const std::string& memberships_url, platform_tokens& tokens,
                                     const platform_tokens::sender& send, unix_seconds now,
                                     std::string& failure) {
    const std::string token = tokens.token_for(platform, membership_scope, now, failure);
    if (token.empty()) {
        return {};
    }
    std::vector<lms_member> learners;
    std::set<std::string> visited;
    // Each URL is fetched once. If a page links back to one already visited, the insert fails and
    // the loop ends.
    for (std::string url = memberships_url; !url.empty() && visited.insert(url).second;) {
        outbound_request request;
        request.url = url;
        request.headers = {{"Accept", "application/vnd.ims.lti-nrps.v2.membershipcontainer+json"},
                           {"Authorization", "Bearer " + token}};
        const outbound_answer answer = send(request);
        Json::Value page;
        Json::CharReaderBuilder reader;
        std::string unread;
        std::istringstream body(answer.body);
        if (!answer.failure.empty() || answer.status != 200 ||
            !Json::parseFromStream(reader, body, &page, &unread) || !page.isObject()) {
            failure = "the class list of " + url + ": " + why_not(answer);
            return {};
        }
        for (const Json::Value& member : page["members"]) {
            const std::string status = member["status"].asString();
            const Json::Value& roles = member["roles"];
            const bool learns = std::any_of(roles.begin(), roles.end(), [](const Json::Value& r) {
                return r.asString() == learner;
            });
            // A missing status reads as an empty string and counts as active. Learners with any
            // other status are left out.
            if (learns && (status.empty() || status == "Active")) {
                learners.push_back({member["user_id"].asString(), member["name"].asString(),
                                    member["email"].asString(),
                                    member["lis_person_sourcedid"].asString()});
            }
        }
        url = next_page(answer);
    }
    return learners;
}

// Matches by ID or e-mail first, and turns to the LMS bindings only for a learner still unmatched.
class_difference compare_classes(const batch& folder, const std::vector<lms_member>& learners,
                                 const std::vector<std::pair<std::string, std::string>>& bound) {
    std::set<std::string> matched;
    class_difference difference;
    for (const lms_member& member : learners) {
        std::string student_id;
        for (std::size_t i = 0; i < folder.sets.size() && student_id.empty(); ++i) {
            const std::string& id = folder.sets[i].params.student_id;
            const std::string email = student_email(folder, i);
            // E-mails are compared without regard to case, and a student without one can match
            // only by ID, so two empty addresses never pair up.
            if (id == member.sourcedid ||
                (!email.empty() && lower_case(email) == lower_case(member.email))) {
                student_id = id;
            }
        }
        for (const auto& [user_id, id] : bound) {
            // Once an ID is set it stays, so the first binding that fits wins.
            student_id = student_id.empty() && user_id == member.user_id ? id : student_id;
        }
        if (student_id.empty()) {
            difference.not_in_batch.push_back(member);
        } else {
            matched.insert(student_id);
        }
    }
    for (const numbered_set& set : folder.sets) {
        if (matched.count(set.params.student_id) == 0) {
            difference.not_in_lms.push_back(set.params.student_id);
        }
    }
    return difference;
}
