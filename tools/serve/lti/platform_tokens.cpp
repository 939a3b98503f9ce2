/*
 * Gets a platform's access tokens and keeps them in memory. token_for() answers from tokens_ while
 * an entry lasts; otherwise it signs a short-lived assertion, posts it to the token URL and keeps
 * what is granted. After forget(), the next token_for() asks the platform anew.
 */
#include "serve/lti/platform_tokens.h"

#include "serve/lti/lms_answer.h"

#include "files/kernel_random.h"
#include "serve/site/log.h"

#include <boost/url/url.hpp>
#include <json/json.h>

#include <algorithm>
#include <sstream>

namespace {

// The newlines keep the three parts apart, so different parts do not run together into one key.
std::string key_of(const lti_platform& platform, const std::string& scope) {
    return platform.token_url + "\n" + platform.client_id + "\n" + scope;
}

// Uses the URL library's query encoding for the form body, so that `&`, `=` and the like inside a
// value do not split the fields.
std::string form_of(const std::vector<std::pair<std::string, std::string>>& fields) {
    boost::urls::url encoded;
    for (const auto& [name, value] : fields) {
        encoded.params().append({name, value});
    }
    return std::string(encoded.encoded_query());
}

} // namespace

std::string platform_tokens::token_for(const lti_platform& platform, const std::string& scope,
                                       unix_seconds now, std::string& failure) {
    {
        // Held for the lookup only, not while the platform answers. Two callers may therefore both
        // ask for a token, and the later answer replaces the earlier.
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = tokens_.find(key_of(platform, scope));
        if (found != tokens_.end() && found->second.expires > now) {
            return found->second.token;
        }
    }
    Json::Value claims;
    claims["iss"] = platform.client_id;
    claims["sub"] = platform.client_id;
    claims["aud"] = platform.token_url;
    claims["iat"] = Json::Int64(now);
    claims["exp"] = Json::Int64(now + 300);
    claims["jti"] = kernel_random_hex(16);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    outbound_request request;
    request.method = "POST";
    request.url = platform.token_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = form_of(
        {{"grant_type", "client_credentials"},
         {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
         {"client_assertion", sign_(Json::writeString(writer, claims))},
         {"scope", scope}});
    const outbound_answer answer = send_(request);
    Json::Value granted;
    Json::CharReaderBuilder reader;
    std::string unread;
    std::istringstream body(answer.body);
    // The order matters: the body is parsed only after a 200, and its members are read only once
    // it is known to be an object.
    if (!answer.failure.empty() || answer.status != 200 ||
        !Json::parseFromStream(reader, body, &granted, &unread) || !granted.isObject() ||
        !granted["access_token"].isString()) {
        failure =
            "no access token from " + printable_value(platform.token_url) + ": " + why_not(answer);
        return "";
    }
    // An hour is assumed when the platform gives no whole number. 3600 is kept for 3540 seconds;
    // 30 would give -30, raised to 0, so that token is returned once and not reused.
    const std::int64_t lasts =
        granted["expires_in"].isIntegral() ? granted["expires_in"].asInt64() : 3600;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Renewed a minute early: a token that expires on the way is refused.
    tokens_[key_of(platform, scope)] = {granted["access_token"].asString(),
                                        now + std::max<std::int64_t>(lasts - 60, 0)};
    return granted["access_token"].asString();
}

void platform_tokens::forget(const lti_platform& platform, const std::string& scope) {
    const std::lock_guard<std::mutex> lock(mutex_);
    tokens_.erase(key_of(platform, scope));
}
