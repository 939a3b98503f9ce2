/*
 * Checks an LMS's id_token and turns its claims into a launch. verify_launch splits the token,
 * finds the key its header names, has José verify the signature, and only then reads the claims
 * and holds them against what the caller expects. Jansson reads the header and the keys, JsonCpp
 * the claims. `verified` is written once every check has passed; a refusal leaves it as it was and
 * puts its reason in `refused`.
 */
#include "serve/lti/launch_token.h"

#include "serve/site/absolute_url.h"

// José's headers declare C functions without saying so to C++.
extern "C" {
#include <jose/jose.h>
}

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>

namespace {

using json = std::unique_ptr<json_t, void (*)(json_t*)>;

// Takes over a reference the caller owns and gives it back when the pointer goes; null may be
// passed. What json_object_get returns is borrowed and must not come here, or it would be released
// twice.
json owned(json_t* value) {
    return json(value, json_decref);
}

// Both prefixes end in a slash, so a claim's full name is the prefix with the short name joined
// on.
constexpr const char* claim_prefix = "https://purl.imsglobal.org/spec/lti/claim/";
constexpr const char* deep_linking_claim_prefix = "https://purl.imsglobal.org/spec/lti-dl/claim/";

// A missing name and a value that is no string both read as empty, so callers compare the text
// alone.
std::string header_text(const json_t* object, const std::string& name) {
    const json_t* value = json_object_get(object, name.c_str());
    return json_is_string(value) ? json_string_value(value) : "";
}

// The claims are read by JsonCpp: it takes any JSON text, where Jansson
// refuses an integer beyond 64 bits and a string holding U+0000, both of
// which a platform may sign (in a Deep Linking request's data, say).
const Json::Value* found(const Json::Value& object, const std::string& name) {
    // Null tells an absent name from one present with a JSON null, which member cannot. The
    // isObject check lets a lookup be made on a value of any type.
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

// An absent name gives a shared null value, so lookups can be chained without a check between
// them. The reference is otherwise into `object` and lives no longer than it does.
const Json::Value& member(const Json::Value& object, const std::string& name) {
    static const Json::Value none;
    const Json::Value* value = found(object, name);
    return value ? *value : none;
}

std::string text_at(const Json::Value& object, const std::string& name) {
    const Json::Value& value = member(object, name);
    return value.isString() ? value.asString() : "";
}

std::string lti_claim(const Json::Value& claims, const char* name) {
    return text_at(claims, std::string(claim_prefix) + name);
}

// The claims a base64url part of the token holds: its bytes decoded by
// José, read as JSON as RFC 8259 has it (no comments, nothing after the
// object; of a repeated name, the last, as RFC 7519 allows).
bool claims_of(const std::string& part, Json::Value& claims) {
    const json encoded = owned(json_stringn(part.data(), part.size()));
    // Without a buffer José only tells the decoded size, with SIZE_MAX for an error; the second
    // call below fills a text of just that size.
    const std::size_t size = encoded ? jose_b64_dec(encoded.get(), nullptr, 0) : SIZE_MAX;
    if (size == SIZE_MAX) {
        return false;
    }
    std::string text(size, '\0');
    if (jose_b64_dec(encoded.get(), text.data(), text.size()) != size) {
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // strictMode turns this setting on, so it has to be turned off after that call, not before.
    builder["rejectDupKeys"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string unread;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &claims, &unread) &&
               claims.isObject();
    } catch (const std::exception&) {
        return false; // nested deeper than JsonCpp reads
    }
}

// The number of seconds a time claim holds, if it is a whole number.
bool seconds_at(const Json::Value& claims, const char* name, std::int64_t& seconds) {
    // 1700000000 and 1700000000.0 are taken; 1700000000.5 and the string "1700000000" are not, and
    // leave `seconds` as it was.
    const Json::Value& value = member(claims, name);
    if (!value.isInt64()) {
        return false;
    }
    seconds = value.asInt64();
    return true;
}

// The JSON a base64url part of the token holds, decoded by José.
json decoded(const std::string& part) {
    const json encoded = owned(json_stringn(part.data(), part.size()));
    return owned(encoded ? jose_b64_dec_load(encoded.get()) : nullptr);
}

// Returns false so that a check can record its reason and leave verify_launch in one statement.
bool refuse(launch_refusal& refused, std::string why, bool unknown_key = false) {
    refused = {std::move(why), unknown_key};
    return false;
}

// The key of `key_set` named `kid`, as a key for RS256 alone.
json key_named(const std::string& key_set, const std::string& kid) {
    // A set that cannot be parsed, or has no "keys", gives null just as an unknown kid does: the
    // loop then runs over nothing. The first match wins. A missing kid reads as empty on both
    // sides, so a token without one matches an RSA key without one.
    const json set = owned(json_loads(key_set.c_str(), 0, nullptr));
    const json_t* keys = set ? json_object_get(set.get(), "keys") : nullptr;
    std::size_t index = 0;
    json_t* key = nullptr;
    json_array_foreach(keys, index, key) {
        if (header_text(key, "kid") == kid && header_text(key, "kty") == "RSA") {
            // A copy of its own, which outlives `set` and can be changed below.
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

// A single aud must equal the client ID. A list must hold it and azp must name it as well: ["a",
// "b"] passes for "a" only with azp "a". An aud of another type, or none, counts as a list without
// the ID. `why` is set only on refusal.
bool audience_holds(const Json::Value& claims, const std::string& client_id, std::string& why) {
    const Json::Value& audience = member(claims, "aud");
    if (audience.isString()) {
        if (audience.asString() == client_id) {
            return true;
        }
        why = "aud is not the tool's client ID";
        return false;
    }
    bool found = false;
    if (audience.isArray()) {
        for (const Json::Value& each : audience) {
            found = found || (each.isString() && each.asString() == client_id);
        }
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

// `expected.platform` must not be null. Reasons can quote the token's own values (alg, kid, the
// deployment), some before the signature is checked, so whoever logs or shows them has to escape
// them.
bool verify_launch(const std::string& id_token, const std::string& key_set,
                   const launch_expectation& expected, launch& verified, launch_refusal& refused) {
    // In "aaa.bb.c" the dots are at 3 and 6: the header is the first 3 characters, the payload 6 -
    // 3 - 1 = 2 from position 4, the signature 8 - 6 - 1 = 1 from position 7. An empty part, as in
    // "a..c", or a third dot is refused.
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
    if (header_text(header.get(), "alg") != "RS256") {
        return refuse(refused, "the id_token is signed with " + header_text(header.get(), "alg") +
                                   ", not RS256");
    }
    const std::string kid = header_text(header.get(), "kid");
    // The one refusal that sets unknown_key: receive_launch then asks for the key set afresh and
    // verifies once more, since the platform may have changed its keys.
    const json key = key_named(key_set, kid);
    if (!key) {
        return refuse(refused, "the platform's key set has no RSA key " + kid, true);
    }
    // The parts go in as they were sent, still encoded, because the signature covers that text and
    // not the JSON within. Each "s%" takes a pointer and a size_t length, so the signature can be
    // read straight from the end of the token.
    const json signed_token =
        owned(json_pack("{s:s%,s:s%,s:s%}", "protected", header_part.data(), header_part.size(),
                        "payload", payload_part.data(), payload_part.size(), "signature",
                        id_token.data() + second + 1, id_token.size() - second - 1));
    if (!signed_token || !jose_jws_ver(nullptr, signed_token.get(), nullptr, key.get(), false)) {
        return refuse(refused, "the id_token's signature is not the platform's");
    }
    Json::Value claims;
    if (!claims_of(payload_part, claims)) {
        return refuse(refused, "the id_token's claims are not JSON");
    }
    const lti_platform& platform = *expected.platform;
    std::string why;
    if (text_at(claims, "iss") != platform.issuer) {
        return refuse(refused, "iss is not the platform's issuer");
    }
    if (!audience_holds(claims, platform.client_id, why)) {
        return refuse(refused, why);
    }
    // exp and iat are required: one that is missing or no whole number is refused in the same
    // words as one out of time.
    std::int64_t expires = 0;
    std::int64_t issued = 0;
    std::int64_t not_before = 0;
    if (!seconds_at(claims, "exp", expires) || expires + expected.clock_leeway < expected.now) {
        return refuse(refused, "the id_token has expired");
    }
    // The leeway allows for clocks that differ: with 60 seconds of it and now at 1000, an iat of
    // 1060 passes and 1061 does not.
    if (!seconds_at(claims, "iat", issued) || issued > expected.now + expected.clock_leeway) {
        return refuse(refused, "the id_token was issued in the future");
    }
    // nbf may be left out, but found sees one of the wrong type too, which is refused rather than
    // passed over.
    if (found(claims, "nbf") && (!seconds_at(claims, "nbf", not_before) ||
                                 not_before > expected.now + expected.clock_leeway)) {
        return refuse(refused, "the id_token is not valid yet (nbf)");
    }
    // A missing nonce reads as empty, so an empty expected one would match it; hence the first
    // test.
    if (expected.nonce.empty() || text_at(claims, "nonce") != expected.nonce) {
        return refuse(refused, "the nonce is not the one issued for this launch");
    }
    const std::string prefix = claim_prefix;
    const std::string deployment = lti_claim(claims, "deployment_id");
    if (std::find(platform.deployment_ids.begin(), platform.deployment_ids.end(), deployment) ==
        platform.deployment_ids.end()) {
        return refuse(refused, "the deployment " + deployment + " is not registered");
    }
    const std::string message_type = lti_claim(claims, "message_type");
    if (message_type != "LtiResourceLinkRequest" && message_type != "LtiDeepLinkingRequest") {
        return refuse(refused, "the message is neither a resource link launch nor a deep "
                               "linking request");
    }
    if (lti_claim(claims, "version") != "1.3.0") {
        return refuse(refused, "the launch is not LTI 1.3.0");
    }
    const std::string subject = text_at(claims, "sub");
    if (subject.empty()) {
        return refuse(refused, "the launch names no user (sub)");
    }
    // For a resource link this is usually the shared null value, from which the reads below get
    // empty text.
    const Json::Value& deep_linking =
        member(claims, std::string(deep_linking_claim_prefix) + "deep_linking_settings");
    if (message_type == "LtiDeepLinkingRequest" &&
        text_at(deep_linking, "deep_link_return_url").empty()) {
        return refuse(refused, "the deep linking request has no deep_link_return_url");
    }
    // A resource link names the course it opens; a deep linking request may
    // (the course then chosen as content is this one).
    const bool targeted = found(claims, prefix + "target_link_uri") != nullptr;
    const Json::Value& target = member(claims, prefix + "target_link_uri");
    if (!targeted && message_type == "LtiResourceLinkRequest") {
        return refuse(refused, "the launch names no target_link_uri");
    }
    // A deep linking request may leave the claim out, but once present it must be a string under
    // the course's address; a number there is refused, and the reason then shows an empty address.
    if (targeted && !(target.isString() && is_under(target.asString(), expected.public_url))) {
        return refuse(refused, "the launch is for " + text_at(claims, prefix + "target_link_uri") +
                                   ", which is not this course's address " + expected.public_url);
    }
    // Nothing below refuses. The reset clears what the caller's object held, so an optional claim
    // that is absent leaves its field empty.
    verified = {};
    verified.message = message_type == "LtiDeepLinkingRequest" ? launch_message::deep_linking
                                                               : launch_message::resource_link;
    verified.deep_link_return_url = text_at(deep_linking, "deep_link_return_url");
    // Kept as JSON text, whatever its type, since the platform expects it back unchanged in the
    // answer. The string abc is stored with its quotes, so even an empty string differs from no
    // data at all, which leaves the field empty.
    if (const Json::Value* data = found(deep_linking, "data")) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        // Every number read back as the same: 17 digits.
        writer["precision"] = 17;
        verified.deep_link_data = Json::writeString(writer, *data);
    }
    verified.target_link_uri = text_at(claims, prefix + "target_link_uri");
    // Taken from the registration: iss was found equal to it, and aud may be a list. Issuer and
    // subject together are what launch_tickets counts as one user.
    verified.issuer = platform.issuer;
    verified.client_id = platform.client_id;
    verified.subject = subject;
    verified.deployment_id = deployment;
    verified.email = text_at(claims, "email");
    const Json::Value& roles = member(claims, prefix + "roles");
    // Roles are not a ground for refusal: an entry that is no string is skipped, and a claim that
    // is no list gives no roles.
    if (roles.isArray()) {
        for (const Json::Value& role : roles) {
            if (role.isString()) {
                verified.roles.emplace_back(role.asString());
            }
        }
    }
    verified.person_sourcedid = text_at(member(claims, prefix + "lis"), "person_sourcedid");
    const Json::Value& resource_link = member(claims, prefix + "resource_link");
    verified.resource_link_id = text_at(resource_link, "id");
    verified.resource_link_title = text_at(resource_link, "title");
    const Json::Value& context = member(claims, prefix + "context");
    verified.context_id = text_at(context, "id");
    verified.context_title = text_at(context, "title");
    verified.context_label = text_at(context, "label");
    // This claim and the next belong to other LTI services, outside claim_prefix, so their names
    // stand in full. A platform that does not offer the service leaves the address empty.
    verified.lineitem = text_at(
        member(claims, "https://purl.imsglobal.org/spec/lti-ags/claim/endpoint"), "lineitem");
    verified.memberships_url =
        text_at(member(claims, "https://purl.imsglobal.org/spec/lti-nrps/claim/namesroleservice"),
                "context_memberships_url");
    return true;
}
