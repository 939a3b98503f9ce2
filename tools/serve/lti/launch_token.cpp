#include "serve/lti/launch_token.h"

#include "serve/site/absolute_url.h"

// José's headers declare C functions without saying so to C++.
extern "C" {
#include <jose/jose.h>
}

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using json = std::unique_ptr<json_t, void (*)(json_t*)>;

json owned(json_t* value) {
    return json(value, json_decref);
}

constexpr const char* claim_prefix = "https://purl.imsglobal.org/spec/lti/claim/";
constexpr const char* deep_linking_claim_prefix = "https://purl.imsglobal.org/spec/lti-dl/claim/";

std::string text_at(const json_t* object, const std::string& name) {
    const json_t* value = json_object_get(object, name.c_str());
    return json_is_string(value) ? json_string_value(value) : "";
}

std::string lti_claim(const json_t* claims, const char* name) {
    return text_at(claims, std::string(claim_prefix) + name);
}

// The JSON a base64url part of the token holds, decoded by José.
json decoded(const std::string& part) {
    const json encoded = owned(json_stringn(part.data(), part.size()));
    return owned(encoded ? jose_b64_dec_load(encoded.get()) : nullptr);
}

bool refuse(launch_refusal& refused, std::string why, bool unknown_key = false) {
    refused = {std::move(why), unknown_key};
    return false;
}

// The key of `key_set` named `kid`, as a key for RS256 alone.
json key_named(const std::string& key_set, const std::string& kid) {
    const json set = owned(json_loads(key_set.c_str(), 0, nullptr));
    const json_t* keys = set ? json_object_get(set.get(), "keys") : nullptr;
    std::size_t index = 0;
    json_t* key = nullptr;
    json_array_foreach(keys, index, key) {
        if (text_at(key, "kid") == kid && text_at(key, "kty") == "RSA") {
            json chosen = owned(json_deep_copy(key));
            // Whatever the set says of the key's use, it verifies RS256 here.
            json_object_set_new(chosen.get(), "alg", json_string("RS256"));
            json_object_del(chosen.get(), "key_ops");
            json_object_del(chosen.get(), "use");
            return chosen;
        }
    }
    return owned(nullptr);
}

bool audience_holds(const json_t* claims, const std::string& client_id, std::string& why) {
    const json_t* audience = json_object_get(claims, "aud");
    if (json_is_string(audience)) {
        if (json_string_value(audience) == client_id) {
            return true;
        }
        why = "aud is not the tool's client ID";
        return false;
    }
    std::size_t index = 0;
    json_t* each = nullptr;
    bool found = false;
    json_array_foreach(audience, index, each) {
        found = found || (json_is_string(each) && json_string_value(each) == client_id);
    }
    if (!found) {
        why = "aud does not hold the tool's client ID";
        return false;
    }
    if (text_at(claims, "azp") != client_id) {
        why = "aud is a list, and azp is not the tool's client ID";
        return false;
    }
    return true;
}

} // namespace

bool verify_launch(const std::string& id_token, const std::string& key_set,
                   const launch_expectation& expected, launch& verified, launch_refusal& refused) {
    const std::size_t first = id_token.find('.');
    const std::size_t second = first == std::string::npos ? first : id_token.find('.', first + 1);
    if (second == std::string::npos || id_token.find('.', second + 1) != std::string::npos ||
        first == 0 || second == first + 1 || second + 1 == id_token.size()) {
        return refuse(refused, "the id_token is no signed JWT (three parts)");
    }
    const std::string header_part = id_token.substr(0, first);
    const std::string payload_part = id_token.substr(first + 1, second - first - 1);
    const json header = decoded(header_part);
    if (!header || !json_is_object(header.get())) {
        return refuse(refused, "the id_token's header is not JSON");
    }
    // RS256 alone: neither "none" nor a key of the platform taken as an HMAC secret.
    if (text_at(header.get(), "alg") != "RS256") {
        return refuse(refused, "the id_token is signed with " + text_at(header.get(), "alg") +
                                   ", not RS256");
    }
    const std::string kid = text_at(header.get(), "kid");
    const json key = key_named(key_set, kid);
    if (!key) {
        return refuse(refused, "the platform's key set has no RSA key " + kid, true);
    }
    const json signed_token =
        owned(json_pack("{s:s%,s:s%,s:s%}", "protected", header_part.data(), header_part.size(),
                        "payload", payload_part.data(), payload_part.size(), "signature",
                        id_token.data() + second + 1, id_token.size() - second - 1));
    if (!signed_token || !jose_jws_ver(nullptr, signed_token.get(), nullptr, key.get(), false)) {
        return refuse(refused, "the id_token's signature is not the platform's");
    }
    const json claims = decoded(payload_part);
    if (!claims || !json_is_object(claims.get())) {
        return refuse(refused, "the id_token's claims are not JSON");
    }
    const lti_platform& platform = *expected.platform;
    std::string why;
    if (text_at(claims.get(), "iss") != platform.issuer) {
        return refuse(refused, "iss is not the platform's issuer");
    }
    if (!audience_holds(claims.get(), platform.client_id, why)) {
        return refuse(refused, why);
    }
    const json_t* expires = json_object_get(claims.get(), "exp");
    const json_t* issued = json_object_get(claims.get(), "iat");
    if (!json_is_integer(expires) ||
        json_integer_value(expires) + lti_limits::launch_clock_leeway < expected.now) {
        return refuse(refused, "the id_token has expired");
    }
    if (!json_is_integer(issued) ||
        json_integer_value(issued) > expected.now + lti_limits::launch_clock_leeway) {
        return refuse(refused, "the id_token was issued in the future");
    }
    const json_t* not_before = json_object_get(claims.get(), "nbf");
    if (not_before != nullptr &&
        (!json_is_integer(not_before) ||
         json_integer_value(not_before) > expected.now + lti_limits::launch_clock_leeway)) {
        return refuse(refused, "the id_token is not valid yet (nbf)");
    }
    if (expected.nonce.empty() || text_at(claims.get(), "nonce") != expected.nonce) {
        return refuse(refused, "the nonce is not the one issued for this launch");
    }
    const std::string prefix = claim_prefix;
    const std::string deployment = lti_claim(claims.get(), "deployment_id");
    if (std::find(platform.deployment_ids.begin(), platform.deployment_ids.end(), deployment) ==
        platform.deployment_ids.end()) {
        return refuse(refused, "the deployment " + deployment + " is not registered");
    }
    const std::string message_type = lti_claim(claims.get(), "message_type");
    if (message_type != "LtiResourceLinkRequest" && message_type != "LtiDeepLinkingRequest") {
        return refuse(refused, "the message is neither a resource link launch nor a deep "
                               "linking request");
    }
    if (lti_claim(claims.get(), "version") != "1.3.0") {
        return refuse(refused, "the launch is not LTI 1.3.0");
    }
    const std::string subject = text_at(claims.get(), "sub");
    if (subject.empty()) {
        return refuse(refused, "the launch names no user (sub)");
    }
    const json_t* deep_linking = json_object_get(
        claims.get(), (std::string(deep_linking_claim_prefix) + "deep_linking_settings").c_str());
    if (message_type == "LtiDeepLinkingRequest" &&
        text_at(deep_linking, "deep_link_return_url").empty()) {
        return refuse(refused, "the deep linking request has no deep_link_return_url");
    }
    // A resource link names the course it opens; a deep linking request may
    // (the course then chosen as content is this one).
    const json_t* target = json_object_get(claims.get(), (prefix + "target_link_uri").c_str());
    if (target == nullptr && message_type == "LtiResourceLinkRequest") {
        return refuse(refused, "the launch names no target_link_uri");
    }
    if (target != nullptr &&
        !(json_is_string(target) && is_under(json_string_value(target), expected.public_url))) {
        return refuse(refused, "the launch is for " +
                                   text_at(claims.get(), prefix + "target_link_uri") +
                                   ", which is not this course's address " + expected.public_url);
    }
    verified = {};
    verified.message = message_type == "LtiDeepLinkingRequest" ? launch_message::deep_linking
                                                               : launch_message::resource_link;
    verified.deep_link_return_url = text_at(deep_linking, "deep_link_return_url");
    if (const json_t* data = json_object_get(deep_linking, "data")) {
        char* text = json_dumps(data, JSON_ENCODE_ANY | JSON_COMPACT);
        if (text == nullptr) {
            return refuse(refused, "the deep linking request's data is no JSON");
        }
        verified.deep_link_data = text;
        free(text); // NOLINT: jansson's own allocation
    }
    verified.target_link_uri = text_at(claims.get(), prefix + "target_link_uri");
    verified.issuer = platform.issuer;
    verified.client_id = platform.client_id;
    verified.subject = subject;
    verified.deployment_id = deployment;
    verified.email = text_at(claims.get(), "email");
    std::size_t index = 0;
    json_t* role = nullptr;
    json_array_foreach(json_object_get(claims.get(), (prefix + "roles").c_str()), index, role) {
        if (json_is_string(role)) {
            verified.roles.emplace_back(json_string_value(role));
        }
    }
    verified.person_sourcedid =
        text_at(json_object_get(claims.get(), (prefix + "lis").c_str()), "person_sourcedid");
    const json_t* resource_link = json_object_get(claims.get(), (prefix + "resource_link").c_str());
    verified.resource_link_id = text_at(resource_link, "id");
    verified.resource_link_title = text_at(resource_link, "title");
    const json_t* context = json_object_get(claims.get(), (prefix + "context").c_str());
    verified.context_id = text_at(context, "id");
    verified.context_title = text_at(context, "title");
    verified.context_label = text_at(context, "label");
    verified.lineitem = text_at(
        json_object_get(claims.get(), "https://purl.imsglobal.org/spec/lti-ags/claim/endpoint"),
        "lineitem");
    verified.memberships_url =
        text_at(json_object_get(claims.get(),
                                "https://purl.imsglobal.org/spec/lti-nrps/claim/namesroleservice"),
                "context_memberships_url");
    return true;
}
