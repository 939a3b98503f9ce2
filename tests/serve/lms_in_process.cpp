/*
 * Plays the platform's side of an LTI 1.3 launch against any function that answers requests. A
 * launch takes two posts in a fixed order: the login, whose redirect carries a state and a nonce,
 * then the signed id_token that returns both. Nothing is kept between launches but the signing
 * key. The free functions build the form posts and read a ticket out of the page that comes back.
 */
#include "lms_in_process.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <json/json.h>

namespace {

// Gives the decoded value of the first parameter of that name, or empty when the URL doesn't parse
// or lacks it. An empty URL has no scheme and so doesn't parse.
std::string query_value(const std::string& url, const std::string& name) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return "";
    }
    const auto found = parsed->params().find(name);
    return found == parsed->params().end() ? "" : std::string((*found).value);
}

std::string encoded(const std::string& value) {
    return boost::urls::encode(value, boost::urls::unreserved_chars);
}

// The name is matched with its exact case. Without a redirect the result is empty, and launch()
// then goes on to post an empty state and nonce.
std::string location_of(const http_response& response) {
    for (const auto& [name, value] : response.headers) {
        if (name == "Location") {
            return value;
        }
    }
    return "";
}

// The key is built in the constructor's initializer list, so the directory has to be created
// within that expression, before tool_key::of is given it.
tool_key made_key(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return tool_key::of(dir);
}

} // namespace

lms_in_process::lms_in_process(const std::filesystem::path& key_dir) : key_(made_key(key_dir)) {}

http_response lms_in_process::launch(const answerer& answer, const user& who,
                                     const std::string& address, unix_seconds now,
                                     const std::string& course_url) const {
    // The URL is joined as it stands, so course_url must end in a slash.
    const std::string target = course_url + "lti/launch";
    const std::string to =
        location_of(answer(posted_form("/lti/login",
                                       "iss=" + encoded(issuer) + "&client_id=" + client_id +
                                           "&login_hint=h&target_link_uri=" + encoded(target),
                                       address)));
    const std::string lti = "https://purl.imsglobal.org/spec/lti/claim/";
    Json::Value claims;
    claims["iss"] = issuer;
    claims["aud"] = client_id;
    claims["sub"] = who.subject;
    claims["iat"] = Json::Int64(now);
    claims["exp"] = Json::Int64(now + 300);
    claims["nonce"] = query_value(to, "nonce");
    claims[lti + "deployment_id"] = deployment_id;
    claims[lti + "message_type"] = "LtiResourceLinkRequest";
    claims[lti + "version"] = "1.3.0";
    // The std::string makes the + a concatenation; two plain literals can't be added.
    claims[lti + "roles"].append(std::string("http://purl.imsglobal.org/vocab/lis/v2/membership#") +
                                 (who.teaches ? "Instructor" : "Learner"));
    claims[lti + "target_link_uri"] = target;
    claims[lti + "context"]["id"] = who.context_id;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    http_request launch =
        posted_form("/lti/launch",
                    "state=" + encoded(query_value(to, "state")) + "&id_token=" +
                        encoded(key_.signed_token(Json::writeString(writer, claims))),
                    address);
    launch.headers.emplace_back("origin", issuer);
    return answer(launch);
}

http_request posted_form(const std::string& path, const std::string& body,
                         const std::string& address) {
    http_request made;
    made.method = "POST";
    made.path = path;
    made.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    made.body = body;
    made.client = address;
    return made;
}

// Takes the text between the field's opening quote and the next one, so value="abc" gives abc. It
// relies on the name and value attributes being adjacent and in this order.
std::string ticket_of(const http_response& page) {
    const std::string field = "name=\"ticket\" value=\"";
    const std::size_t at = page.body.find(field);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t begins = at + field.size();
    return page.body.substr(begins, page.body.find('"', begins) - begins);
}
