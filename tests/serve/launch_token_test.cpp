// A launch's id_token, verified for a course served under a path of a
// shared host (https://course.example.edu/lab1/): its target must be under
// that path, a deep linking request must say where its answer goes, and
// the platform's data comes back as it was sent, every digit of it. The
// platform's key is a tool key made for the test; its public set is what
// the platform would serve.
#include "serve/lti/launch_token.h"
#include "serve/lti/platforms.h"
#include "serve/lti/tool_key.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

constexpr const char* lti = "https://purl.imsglobal.org/spec/lti/claim/";
constexpr const char* deep_linking = "https://purl.imsglobal.org/spec/lti-dl/claim/";
// The claims are dated from this fixed instant and verify_launch is given the same one, so no
// result depends on the clock: a token here runs from 1800000000 to 1800000300.
constexpr unix_seconds now = 1'800'000'000;

// Signs claims with a key of its own and verifies them against that key's public set. Each test
// starts from claims that pass and changes only what its row is about, so a refusal can be traced
// to that change.
class launch_token_test : public tool_workspace {
  protected:
    // A resource link launch of an instructor for /lab1/, valid now.
    Json::Value claims() const {
        Json::Value made;
        made["iss"] = platform_.issuer;
        made["aud"] = platform_.client_id;
        made["sub"] = "user-teacher";
        // The cast names one of Json::Value's integer constructors, so the call stays unambiguous
        // whatever integer type unix_seconds is.
        made["iat"] = Json::Int64(now);
        made["exp"] = Json::Int64(now + 300);
        made["nonce"] = "nonce-1";
        made[std::string(lti) + "deployment_id"] = "deployment";
        made[std::string(lti) + "message_type"] = "LtiResourceLinkRequest";
        made[std::string(lti) + "version"] = "1.3.0";
        // Appending to a member that doesn't exist yet turns it into an array, so roles is sent as
        // a list of one.
        made[std::string(lti) + "roles"].append(
            "http://purl.imsglobal.org/vocab/lis/v2/membership#Instructor");
        made[std::string(lti) + "target_link_uri"] = "https://course.example.edu/lab1/lti/launch";
        return made;
    }

    // Returns the verdict of verify_launch on the signed claims. `launched` is filled by that
    // call, and `why` is overwritten on success as well as on refusal, so a test can print it
    // either way.
    bool verified(const Json::Value& claims, launch& launched, std::string& why) const {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        const std::string token = key_.signed_token(Json::writeString(writer, claims));
        launch_refusal refused;
        // The nonce and time repeat those in claims(); change one side alone and the launches
        // expected to pass would no longer match. The last value is the course URL that bounds the
        // target.
        const bool good = verify_launch(
            token, key_.public_key_set(),
            {&platform_, "nonce-1", now, "https://course.example.edu/lab1/"}, launched, refused);
        why = refused.why;
        return good;
    }

    // The base class is built before this member, so path() can already be called here.
    const tool_key key_ = tool_key::of(path(""));
    // claims() takes its issuer and audience from here but writes "deployment" out itself, so that
    // text must stay among the deployments listed here.
    const lti_platform platform_{"https://lms.example.edu",
                                 "client",
                                 {"deployment"},
                                 "https://lms.example.edu/auth",
                                 "https://lms.example.edu/token",
                                 "https://lms.example.edu/jwks"};
};

TEST_F(launch_token_test, takes_a_target_under_the_course_path_alone) {
    // The bare /lab1 counts as the course itself. /lab10 and /lab1-old begin with the same
    // characters, so a plain text prefix of "/lab1" would let them in, and /lab1/../lab2/ begins
    // with the whole course path but resolves to /lab2/.
    const struct {
        const char* target;
        bool taken;
    } cases[] = {
        {"https://course.example.edu/lab1/lti/launch", true},
        {"https://course.example.edu/lab1/", true},
        {"https://course.example.edu/lab1", true},
        {"https://course.example.edu/lab2/lti/launch", false},
        {"https://course.example.edu/lti/launch", false},
        {"https://course.example.edu/lab10/lti/launch", false},
        {"https://course.example.edu/lab1-old/lti/launch", false},
        {"https://course.example.edu/lab1/../lab2/lti/launch", false},
    };
    for (const auto& each : cases) {
        Json::Value launched_claims = claims();
        launched_claims[std::string(lti) + "target_link_uri"] = each.target;
        launch launched;
        std::string why;
        EXPECT_EQ(verified(launched_claims, launched, why), each.taken)
            << each.target << ": " << why;
    }
}

TEST_F(launch_token_test, takes_deep_linking_with_its_return_url_and_its_data_as_sent) {
    const std::string return_url = "https://lms.example.edu/deep-link-return";
    // Data is compared as compact JSON text, so a string keeps its quotes: csrf-1 is expected as
    // "csrf-1" with them. A double may need 17 significant digits to survive being written and
    // read again; at 16, 1.0000000000000002 would come back as 1.
    const struct {
        const char* name;
        const char* settings; // the deep_linking_settings claim, as JSON
        bool taken;
        const char* data; // as kept, when taken
    } cases[] = {
        {"no return URL", R"({"accept_types": ["ltiResourceLink"]})", false, nullptr},
        {"an empty return URL", R"({"deep_link_return_url": ""})", false, nullptr},
        {"no data", R"({"deep_link_return_url": "https://lms.example.edu/deep-link-return"})", true,
         nullptr},
        {"a text", R"({"deep_link_return_url": "https://lms.example.edu/deep-link-return",
                       "data": "csrf-1"})",
         true, R"("csrf-1")"},
        {"numbers of 17 digits",
         R"({"deep_link_return_url": "https://lms.example.edu/deep-link-return",
                       "data": {"a": 0.12345678901234568, "b": 1.0000000000000002}})",
         true, R"({"a":0.12345678901234568,"b":1.0000000000000002})"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Json::Value settings;
        std::string unread;
        // newCharReader hands over a reader the caller must delete, hence the unique_ptr; the
        // temporary builder isn't needed afterwards.
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        const std::string text = each.settings;
        ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &settings, &unread));
        Json::Value launched_claims = claims();
        launched_claims[std::string(lti) + "message_type"] = "LtiDeepLinkingRequest";
        launched_claims[std::string(deep_linking) + "deep_linking_settings"] = settings;
        launch launched;
        std::string why;
        // A wrong verdict ends the whole test, later rows included, since the fields checked below
        // mean something only for a launch that was taken.
        ASSERT_EQ(verified(launched_claims, launched, why), each.taken) << why;
        if (each.taken) {
            EXPECT_EQ(launched.message, launch_message::deep_linking);
            EXPECT_EQ(launched.deep_link_return_url, return_url);
            EXPECT_EQ(launched.deep_link_data.has_value(), each.data != nullptr);
            // The EXPECT above doesn't stop the test when it fails, so the optional is checked
            // again before it is dereferenced.
            if (each.data != nullptr && launched.deep_link_data) {
                EXPECT_EQ(*launched.deep_link_data, each.data);
            }
        }
    }
}

} // namespace
