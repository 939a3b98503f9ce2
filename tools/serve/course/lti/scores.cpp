/*
 * Sends a student's points to an LMS in two requests: token_for gets an access token, or reuses a
 * kept one, and post sends the score with it. The tokens are shared between calls, by token URL
 * and client ID, under the mutex. Failures come back as text, with an empty string for success,
 * and nothing is tried again here: that is left to the caller.
 */
#include "serve/course/lti/scores.h"

#include "files/kernel_random.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <json/json.h>

#include <algorithm>
#include <sstream>

namespace {

constexpr const char* score_scope = "https://purl.imsglobal.org/spec/lti-ags/scope/score";

// With no indentation the writer puts the JSON on one line, for request bodies and for the claims
// to be signed.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Lets an otherwise empty URL do the percent-encoding: the fields are appended as query
// parameters, and the query, without its question mark, is the form's body.
std::string form_of(const std::vector<std::pair<std::string, std::string>>& fields) {
    boost::urls::url encoded;
    for (const auto& [name, value] : fields) {
        encoded.params().append({name, value});
    }
    return std::string(encoded.encoded_query());
}

// A request that got no answer has its reason in `failure`, which goes first. Otherwise the status
// tells, with at most 200 bytes of the body.
std::string why_not(const outbound_answer& answer) {
    if (!answer.failure.empty()) {
        return answer.failure;
    }
    return "the LMS answered " + std::to_string(answer.status) +
           (answer.body.empty() ? "" : ": " + answer.body.substr(0, 200));
}

} // namespace

std::string scores_url(const std::string& lineitem) {
    const auto parsed = boost::urls::parse_absolute_uri(lineitem);
    if (!parsed) {
        return "";
    }
    boost::urls::url url(*parsed);
    // Works on the encoded path, so that escapes already in it are not encoded a second time:
    // "/7/lineitem?type_id=3" becomes "/7/lineitem/scores?type_id=3". A line item that does not
    // parse has returned an empty string above.
    url.set_encoded_path(std::string(url.encoded_path()) + "/scores");
    return std::string(url.buffer());
}

std::string score_timestamp(std::int64_t milliseconds) {
    const std::string whole = iso_time(milliseconds / 1000); // 2027-01-15T23:59:00+01:00
    // Adding 1000 keeps the leading zeros: 42 ms make "1042", and without its first digit "042".
    const std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
    // The first 19 characters are the date and the time to the second; what follows them is the
    // zone, which must stay behind the fraction.
    return whole.substr(0, 19) + "." + fraction + whole.substr(19);
}

std::string score_poster::token_for(const lti_platform& platform, unix_seconds now,
                                    std::string& failure) {
    // post builds the same key to drop a refused token, so the two must change together.
    const std::string key = platform.token_url + " " + platform.client_id;
    {
        // Held only for the look-up, and again to store, not while the request is out: a slow LMS
        // does not block posts to others. Two threads may then both fetch a token, and the later
        // one is kept.
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto kept = tokens_.find(key);
        if (kept != tokens_.end() && kept->second.expires > now) {
            return kept->second.token;
        }
    }
    // The assertion names the client as both issuer and subject and the token URL as its audience.
    // It holds for 300 seconds, with a random ID of its own.
    Json::Value claims;
    claims["iss"] = platform.client_id;
    claims["sub"] = platform.client_id;
    claims["aud"] = platform.token_url;
    claims["iat"] = Json::Int64(now);
    claims["exp"] = Json::Int64(now + 300);
    claims["jti"] = kernel_random_hex(16);
    outbound_request request;
    request.method = "POST";
    request.url = platform.token_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = form_of(
        {{"grant_type", "client_credentials"},
         {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
         {"client_assertion", sign_(compact(claims))},
         {"scope", score_scope}});
    const outbound_answer answer = send_(request);
    Json::Value granted;
    Json::CharReaderBuilder reader;
    std::string unread;
    std::istringstream body(answer.body);
    // The order matters: the body is parsed only after a 200, and a member is looked up only once
    // the JSON is known to be an object.
    if (!answer.failure.empty() || answer.status != 200 ||
        !Json::parseFromStream(reader, body, &granted, &unread) || !granted.isObject() ||
        !granted["access_token"].isString()) {
        failure = "no access token from " + platform.token_url + ": " + why_not(answer);
        return "";
    }
    // An answer without a whole number of seconds counts as an hour, so its token is kept for 3600
    // - 60 = 3540 seconds. One that lasts 30 seconds is kept for 0, and the next call fetches
    // anew.
    const std::int64_t lasts =
        granted["expires_in"].isIntegral() ? granted["expires_in"].asInt64() : 3600;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Renewed a minute early: a token that expires on the way is refused.
    tokens_[key] = {granted["access_token"].asString(),
                    now + std::max<std::int64_t>(lasts - 60, 0)};
    return granted["access_token"].asString();
}

std::string score_poster::post(const lti_platform& platform, const std::string& lineitem,
                               const std::string& subject, const std::string& given,
                               const std::string& timestamp, unix_seconds now) {
    std::string failure;
    const std::string token = token_for(platform, now, failure);
    if (token.empty()) {
        return failure;
    }
    Json::Value score;
    score["userId"] = subject;
    // `given` must start with a number, as stod throws on other text.
    score["scoreGiven"] = std::stod(given);
    score["scoreMaximum"] = 1;
    score["activityProgress"] = "Completed";
    score["gradingProgress"] = "FullyGraded";
    score["timestamp"] = timestamp;
    outbound_request request;
    request.method = "POST";
    request.url = scores_url(lineitem);
    request.headers = {{"Content-Type", "application/vnd.ims.lis.v1.score+json"},
                       {"Authorization", "Bearer " + token}};
    request.body = compact(score);
    const outbound_answer answer = send_(request);
    if (answer.failure.empty() && answer.status >= 200 && answer.status < 300) {
        return "";
    }
    // The kept token is dropped although its time is not up, as the LMS no longer takes it. This
    // call still reports the failure; the next one fetches a new token.
    if (answer.status == 401) {
        const std::lock_guard<std::mutex> lock(mutex_);
        tokens_.erase(platform.token_url + " " + platform.client_id); // a new one next time
    }
    return why_not(answer);
}
