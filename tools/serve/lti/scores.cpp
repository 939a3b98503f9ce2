/*
 * Posts one score to an LMS and sorts the result into taken, refused or worth another try. The
 * post gets a token first, builds the JSON body, sends it to the URL derived from the line item,
 * and drops a token answered with 401 so that a later post does not use it again.
 */
#include "serve/lti/scores.h"

#include "serve/lti/lms_answer.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <json/json.h>

#include <algorithm>
#include <sstream>

namespace {

constexpr const char* score_scope = "https://purl.imsglobal.org/spec/lti-ags/scope/score";

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

} // namespace

// A line item with the path /item/5 and the query type=2 gets the path /item/5/scores and keeps
// type=2. One that is not an absolute URI gives an empty string.
std::string scores_url(const std::string& lineitem) {
    const auto parsed = boost::urls::parse_absolute_uri(lineitem);
    if (!parsed) {
        return "";
    }
    boost::urls::url url(*parsed);
    url.set_encoded_path(std::string(url.encoded_path()) + "/scores");
    return std::string(url.buffer());
}

std::string score_timestamp(std::int64_t milliseconds) {
    const std::string whole = iso_time(milliseconds / 1000); // 2027-01-15T23:59:00+01:00
    // Adding 1000 keeps the leading zeros: 42 ms gives 1042, and without its first digit 042. It
    // goes in after the 19 characters of date and time, before the zone.
    const std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
    return whole.substr(0, 19) + "." + fraction + whole.substr(19);
}

score_poster::outcome score_poster::post(const lti_platform& platform, const std::string& lineitem,
                                         const std::string& subject, const std::string& given,
                                         const std::string& timestamp, unix_seconds now) {
    outcome result;
    const std::string token = tokens_.token_for(platform, score_scope, now, result.why);
    if (token.empty()) {
        return result;
    }
    Json::Value score;
    score["userId"] = subject;
    if (given.empty()) {
        score["activityProgress"] = "Initialized";
        score["gradingProgress"] = "NotReady";
    } else {
        score["scoreGiven"] = std::stod(given);
        score["scoreMaximum"] = 1;
        score["activityProgress"] = "Completed";
        score["gradingProgress"] = "FullyGraded";
    }
    score["timestamp"] = timestamp;
    outbound_request request;
    request.method = "POST";
    request.url = scores_url(lineitem);
    request.headers = {{"Content-Type", "application/vnd.ims.lis.v1.score+json"},
                       {"Authorization", "Bearer " + token}};
    request.body = compact(score);
    const outbound_answer answer = send_(request);
    result.taken = answer.failure.empty() && answer.status >= 200 && answer.status < 300;
    if (result.taken) {
        return result;
    }
    if (answer.status == 401) {
        tokens_.forget(platform, score_scope); // a new one next time
    }
    // A 422 counts as refused; a 503, a 429 or a failed connection does not, and score_sender then
    // goes on trying, however many tries it has made.
    result.refused = answer.failure.empty() && answer.status >= 400 && answer.status < 500 &&
                     answer.status != 401 && answer.status != 408 && answer.status != 429;
    result.why = why_not(answer);
    return result;
}
