/*
 * Puts an LMS's unsuccessful answer into words. A failure of the call itself is told alone;
 * otherwise the status comes first and the body is searched for a reason by its content type: JSON
 * by a few known fields, plain text by its first line, anything else not at all.
 */
#include "serve/lti/lms_answer.h"

#include "serve/site/log.h"

#include <json/json.h>

#include <memory>
#include <string_view>

namespace {

// Takes the bare type or one with parameters after it: "text/plain; charset=utf-8" is text/plain,
// "text/plainer" is not.
bool is_media_type(const std::string& content_type, std::string_view type) {
    return content_type.compare(0, type.size(), type) == 0 &&
           (content_type.size() == type.size() || content_type[type.size()] == ';' ||
            content_type[type.size()] == ' ');
}

// The first text of the names an LMS gives its reason under.
std::string reason_in_json(const std::string& body) {
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // A name can't be looked up in a JSON array or number, so only an object gets past here.
    if (!reader->parse(body.data(), body.data() + body.size(), &parsed, &errors) ||
        !parsed.isObject()) {
        return {};
    }
    // Order matters: with both error_description and error set, the description is given, not the
    // short code.
    for (const char* name : {"error_description", "message", "reason", "error"}) {
        if (parsed[name].isString() && !parsed[name].asString().empty()) {
            return parsed[name].asString();
        }
    }
    return {};
}

std::string reason_in_body(const outbound_answer& answer) {
    const std::string type = answer.header("content-type");
    if (is_media_type(type, "application/json") || type.find("+json") != std::string::npos) {
        return reason_in_json(answer.body);
    }
    if (is_media_type(type, "text/plain")) {
        return answer.body.substr(0, answer.body.find_first_of("\r\n"));
    }
    return {};
}

} // namespace

std::string why_not(const outbound_answer& answer) {
    if (!answer.failure.empty()) {
        return printable_value(answer.failure, 300);
    }
    std::string why = "the LMS answered " + std::to_string(answer.status);
    if (!answer.reason.empty()) {
        why += " " + printable_value(answer.reason, 60);
    }
    const std::string reason = reason_in_body(answer);
    if (!reason.empty()) {
        why += ": " + printable_value(reason, 200);
    }
    return why;
}
