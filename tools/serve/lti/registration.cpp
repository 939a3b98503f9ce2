/*
 * Builds and checks the messages of an LTI registration and guards it with a one-time secret in
 * the course database. Nothing here sends anything: the caller carries the texts to and from the
 * LMS. One lti_platform is filled in two steps, configuration_refused giving it the issuer and
 * URLs, registration_refused the client ID and deployment; both return an empty string when all is
 * well. register_with_secret comes last, as it needs the completed platform and spends the secret
 * that registration_secret gave.
 */
#include "serve/lti/registration.h"

#include "files/kernel_random.h"
#include "serve/lti/schema.h"
#include "serve/site/absolute_url.h"
#include "serve/sqlite/sqlite.h"
#include "serve/web/responses.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

std::string new_secret() {
    return kernel_random_hex(16);
}

// A root that is no object, such as [] or 7, counts as a failure: the callers look members up by
// name, and JsonCpp throws when that is done on an array or a number.
bool parsed(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder reader;
    std::string unread;
    std::istringstream in(text);
    return Json::parseFromStream(reader, in, &value, &unread) && value.isObject();
}

// Takes off one slash, so that appending "/lti/login" gives no double slash; an empty string, on
// which back() would be undefined, is returned as it is.
std::string without_last_slash(std::string url) {
    return !url.empty() && url.back() == '/' ? url.substr(0, url.size() - 1) : url;
}

// A JSON value that is a string (or a number, which some LMSs send for an
// ID), else empty.
std::string text_of(const Json::Value& value) {
    // JsonCpp converts null to an empty string, so a missing member reads as empty, and the number
    // 7 as "7". A boolean would convert too, hence its own test.
    return value.isConvertibleTo(Json::stringValue) && !value.isBool() ? value.asString() : "";
}

} // namespace

std::string registration_secret(const std::string& file) {
    const database_handle db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    run(db.get(), file, "PRAGMA journal_mode=WAL;");
    lay_out_lti_tables(db.get(), file);
    // When row 1 exists, OR IGNORE drops the secret just drawn and a URL already given out stays
    // good. The secret to return is therefore read back from the table.
    statement(db.get(), file, "INSERT OR IGNORE INTO lti_registration (id, secret) VALUES (1, ?)",
              {new_secret()})
        .step();
    statement select(db.get(), file, "SELECT secret FROM lti_registration WHERE id = 1", {});
    select.step();
    return select.text(0);
}

bool register_with_secret(const std::string& file, const lti_platform& platform,
                          const std::string& secret) {
    return register_platform(file, platform, [&](sqlite3* db) {
        statement select(db, file, "SELECT secret FROM lti_registration WHERE id = 1", {});
        // Compared inside register_platform's callback, on its connection, so that no other
        // registration can spend the secret between this check and the update below. A missing row
        // counts as a wrong secret.
        if (!select.step() || !same_secret(select.text(0), secret)) {
            return false;
        }
        statement(db, file, "UPDATE lti_registration SET secret = ? WHERE id = 1", {new_secret()})
            .step();
        return true;
    });
}

std::string registration_request(const std::string& public_url, const std::string& title) {
    const std::string base = without_last_slash(public_url);
    const auto url = absolute_url(public_url);
    Json::Value request;
    request["application_type"] = "web";
    request["response_types"].append("id_token");
    request["grant_types"].append("implicit");
    // The implicit grant brings the launch's id_token; client_credentials is for the tool's own
    // calls to the services in scope, signed with a key published at jwks_uri.
    request["grant_types"].append("client_credentials");
    request["initiate_login_uri"] = base + "/lti/login";
    request["redirect_uris"].append(base + "/lti/launch");
    request["client_name"] = title;
    request["jwks_uri"] = base + "/lti/keys";
    request["token_endpoint_auth_method"] = "private_key_jwt";
    request["scope"] = "https://purl.imsglobal.org/spec/lti-ags/scope/score "
                       "https://purl.imsglobal.org/spec/lti-nrps/scope/contextmembership.readonly";
    Json::Value& tool = request["https://purl.imsglobal.org/spec/lti-tool-configuration"];
    tool["domain"] = url ? std::string(url->encoded_host_and_port()) : "";
    tool["target_link_uri"] = base + "/lti/launch";
    // An LMS sends of its user only the claims asked for: Moodle no name
    // without these.
    for (const char* claim : {"iss", "sub", "name", "given_name", "family_name", "email"}) {
        tool["claims"].append(claim);
    }
    Json::Value launch;
    launch["type"] = "LtiResourceLinkRequest";
    tool["messages"].append(launch);
    // Where the LMS offers to place the course in its pages.
    Json::Value deep_linking;
    deep_linking["type"] = "LtiDeepLinkingRequest";
    deep_linking["target_link_uri"] = base + "/lti/launch";
    deep_linking["label"] = title;
    deep_linking["placements"].append("ContentArea");
    tool["messages"].append(deep_linking);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, request);
}

std::string configuration_refused(const std::string& configuration_url,
                                  const std::string& configuration, lti_platform& platform,
                                  std::string& registration_endpoint) {
    Json::Value found;
    if (!parsed(configuration, found)) {
        return "the LMS's configuration is no JSON object";
    }
    const auto text = [&](const char* name) { return text_of(found[name]); };
    // Filled before it is judged: after a refusal the platform holds values that failed, and the
    // caller must drop it.
    platform.issuer = text("issuer");
    platform.auth_url = text("authorization_endpoint");
    platform.token_url = text("token_endpoint");
    platform.keyset_url = text("jwks_uri");
    registration_endpoint = text("registration_endpoint");
    // The configuration speaks for its issuer only when read from its origin.
    if (!same_origin(platform.issuer, configuration_url)) {
        return "the LMS's configuration names an issuer at another origin (scheme, host and "
               "port) than the address it was read from, so it does not speak for it";
    }
    const std::pair<const char*, const std::string*> urls[] = {
        {"issuer", &platform.issuer},
        {"authorization_endpoint", &platform.auth_url},
        {"token_endpoint", &platform.token_url},
        {"jwks_uri", &platform.keyset_url},
        {"registration_endpoint", &registration_endpoint}};
    for (const auto& [name, url] : urls) {
        if (const std::string refused = url_refused(*url); !refused.empty()) {
            return std::string("the LMS's configuration's ") + name + " " + refused;
        }
    }
    return "";
}

std::string registration_refused(const std::string& registered, lti_platform& platform) {
    Json::Value answer;
    if (!parsed(registered, answer)) {
        return "the LMS's answer to the registration is no JSON object";
    }
    const Json::Value& tool = answer["https://purl.imsglobal.org/spec/lti-tool-configuration"];
    platform.client_id = text_of(answer["client_id"]);
    // Without the isObject test, a tool configuration sent as a string or a list would make the
    // lookup throw; this way it ends as an empty deployment, refused below.
    const std::string deployment = tool.isObject() ? text_of(tool["deployment_id"]) : "";
    platform.deployment_ids = {deployment};
    if (platform.client_id.empty() || deployment.empty()) {
        return "the LMS's answer to the registration names no client ID or deployment";
    }
    return "";
}
