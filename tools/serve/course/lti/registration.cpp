/*
 * Covers the registration's data at both ends. It derives the secret that a registration URL must
 * carry, writes the JSON with which the tool asks to be registered, and turns the LMS's
 * configuration and answer into an lti_platform. The course's registration route calls the three
 * in that order and does the fetching and posting between them. Nothing is kept here from one call
 * to the next, and storing the finished platform is left to the caller.
 */
#include "serve/course/lti/registration.h"

#include "files/sha256.h"
#include "serve/course/instructor_token.h"

#include <boost/url/parse.hpp>
#include <json/json.h>

#include <sstream>

namespace {

// An array or a bare number is valid JSON too, but jsoncpp throws when a member is looked up by
// name in one, so anything but an object counts as unparsed.
bool parsed(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder reader;
    std::string unread;
    std::istringstream in(text);
    return Json::parseFromStream(reader, in, &value, &unread) && value.isObject();
}

// Takes off one slash at most: `x/` and `x` both lead to `x/lti/login`. The empty check comes
// first because back() on an empty string is undefined.
std::string without_last_slash(std::string url) {
    return !url.empty() && url.back() == '/' ? url.substr(0, url.size() - 1) : url;
}

} // namespace

std::string registration_secret(const std::filesystem::path& dir) {
    // The fixed words keep this digest apart from a plain digest of the same token. As nothing is
    // stored, a changed instructor token also changes the registration URL.
    return sha256_of_text("LTI registration of " + instructor_token_of(dir)).substr(0, 32);
}

std::string registration_request(const std::string& public_url, const std::string& title) {
    const std::string base = without_last_slash(public_url);
    const auto url = boost::urls::parse_absolute_uri(public_url);
    Json::Value request;
    request["application_type"] = "web";
    request["response_types"].append("id_token");
    request["grant_types"].append("implicit");
    request["grant_types"].append("client_credentials");
    request["initiate_login_uri"] = base + "/lti/login";
    request["redirect_uris"].append(base + "/lti/launch");
    request["client_name"] = title;
    request["jwks_uri"] = base + "/lti/keys";
    request["token_endpoint_auth_method"] = "private_key_jwt";
    request["scope"] = "https://purl.imsglobal.org/spec/lti-ags/scope/score "
                       "https://purl.imsglobal.org/spec/lti-nrps/scope/contextmembership.readonly";
    // operator[] creates the member and returns a reference, so the lines below write straight
    // into the request. The domain is the host with its port, or empty when public_url does not
    // parse as an absolute URI.
    Json::Value& tool = request["https://purl.imsglobal.org/spec/lti-tool-configuration"];
    tool["domain"] = url ? std::string(url->encoded_host_and_port()) : "";
    tool["target_link_uri"] = base + "/lti/launch";
    tool["claims"].append("iss");
    tool["claims"].append("sub");
    tool["claims"].append("email");
    Json::Value message;
    message["type"] = "LtiResourceLinkRequest";
    tool["messages"].append(message);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, request);
}

bool registered_platform(const std::string& configuration_url, const std::string& configuration,
                         const std::string& registered, lti_platform& platform, std::string& why) {
    Json::Value found;
    Json::Value answer;
    if (!parsed(configuration, found) || !parsed(registered, answer)) {
        why = "the LMS's configuration or its answer is no JSON object";
        return false;
    }
    // A missing member reads as null, whose text is empty, so absences surface in the checks
    // below. The platform is filled before it is checked: after a false return it may hold
    // unchecked values and must not be used.
    platform.issuer = found["issuer"].asString();
    platform.auth_url = found["authorization_endpoint"].asString();
    platform.token_url = found["token_endpoint"].asString();
    platform.keyset_url = found["jwks_uri"].asString();
    platform.client_id = answer["client_id"].asString();
    const std::string deployment =
        answer["https://purl.imsglobal.org/spec/lti-tool-configuration"]["deployment_id"]
            .asString();
    platform.deployment_ids = {deployment};
    // The configuration speaks for its issuer only when read from under it.
    if (platform.issuer.empty() || configuration_url.rfind(platform.issuer, 0) != 0) {
        why = "the configuration's issuer is not the address it was read from";
        return false;
    }
    // url_refused gives an empty text for a URL that passes. The first refusal ends the check, and
    // `why` then starts with the URL concerned.
    for (const std::string* url :
         {&platform.issuer, &platform.auth_url, &platform.token_url, &platform.keyset_url}) {
        if (const std::string refused = url_refused(*url); !refused.empty()) {
            why = *url + " " + refused;
            return false;
        }
    }
    if (platform.client_id.empty() || deployment.empty()) {
        why = "the LMS's answer names no client ID or deployment";
        return false;
    }
    return true;
}
