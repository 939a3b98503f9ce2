/*
 * Reads an LMS's class list page by page, through the sender it is given, and sets it against the
 * batch. lms_learners gets one access token, follows each page's link to the next and keeps the
 * active learners, their names and e-mails cleaned by plain_line. The caller hands that list to
 * compare_classes, which asks who_is about each learner and returns what is left over on either
 * side.
 */
#include "serve/lti/class_list.h"

#include "serve/lti/identity.h"
#include "serve/lti/lms_answer.h"
#include "serve/lti/roles.h"
#include "serve/sqlite/sqlite.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>

namespace {

constexpr const char* membership_scope =
    "https://purl.imsglobal.org/spec/lti-nrps/scope/contextmembership.readonly";

// The URL of the next page, from a Link header: <URL>; rel="next".
std::string next_page(const outbound_answer& answer) {
    static const std::regex next(R"(<([^>]*)>\s*;\s*rel="?next"?)");
    for (const auto& [name, value] : answer.headers) {
        std::smatch found;
        // The name is compared exactly, so a header matches only when its name comes in lower
        // case. The search passes over other links of the same value: in `<a>; rel="prev", <b>;
        // rel="next"` it finds b.
        if (name == "link" && std::regex_search(value, found, next)) {
            return found[1];
        }
    }
    return "";
}

} // namespace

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
    // Ends at a page without a next link, or at a URL already read, so pages that link in a circle
    // cannot hold it: from A to B and back to A, two pages are read and their learners kept.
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
        // One failed page drops the learners of those before it: with a partial list,
        // compare_classes would report the students of the unread pages as gone from the LMS.
        if (!answer.failure.empty() || answer.status != 200) {
            failure = "the class list of " + url + ": " + why_not(answer);
            return {};
        }
        // JsonCpp takes a member name only on an object or null, so an array must be turned away
        // before `members` is looked up. An object without `members` gives no learners and no
        // failure.
        if (!Json::parseFromStream(reader, body, &page, &unread) || !page.isObject()) {
            failure = "the class list of " + url + " is no JSON object of members";
            return {};
        }
        for (const Json::Value& member : page["members"]) {
            const std::string status = member["status"].asString();
            std::vector<std::string> roles;
            for (const Json::Value& role : member["roles"]) {
                roles.push_back(role.asString());
            }
            // A member without a status reads as an empty string here, and counts as active.
            if (learns(roles) && (status.empty() || status == "Active")) {
                learners.push_back({platform.issuer, member["user_id"].asString(),
                                    plain_line(member["name"].asString()),
                                    plain_line(member["email"].asString()),
                                    member["lis_person_sourcedid"].asString()});
            }
        }
        url = next_page(answer);
    }
    return learners;
}

std::string plain_line(std::string_view text) {
    std::string line;
    bool spaced = true; // none at the start
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // UTF-8 writes the C1 controls as C2 80 to C2 9F. Both bytes are checked, as C2 also
        // begins printable characters: C2 A9 (©) stays, while C2 85 becomes one space, its second
        // byte skipped below.
        const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if (byte <= 0x20 || byte == 0x7F || c1) {
            at += c1 ? 1 : 0;
            if (!spaced) {
                line += ' ';
                spaced = true;
            }
            continue;
        }
        line += text[at];
        spaced = false;
    }
    // Runs are already one space, so one at most is left at the end: "\tAda \n Byron " gives "Ada
    // Byron".
    if (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

class_difference compare_classes(const batch& folder, const std::vector<lms_member>& learners,
                                 const std::map<std::string, std::string>& bound) {
    std::set<std::string> matched;
    class_difference difference;
    for (const lms_member& member : learners) {
        // The key must be built just as the caller built those of `bound`, or no binding is found.
        const auto binding = bound.find(member.issuer + '\n' + member.user_id);
        const identity known =
            who_is(folder, {binding == bound.end() ? std::nullopt : std::optional(binding->second),
                            member.sourcedid, member.email});
        if (known.student_id.empty()) {
            difference.not_in_batch.push_back(member);
        } else {
            matched.insert(known.student_id);
        }
    }
    for (const numbered_set& set : folder.sets) {
        if (matched.count(set.params.student_id) == 0) {
            difference.not_in_lms.push_back(set.params.student_id);
        }
    }
    return difference;
}
